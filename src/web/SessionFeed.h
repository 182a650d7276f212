#pragma once
// One session's output as the browser viewers get it: a thread of its own follows the session
// with waiting reads (one read stream however many watch) and draws its screen when asked. What
// it finds goes to the callbacks, called on its thread; the server hands them to its own.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/SessionStatus.h"
#include "base/Wire.h"
#include "client/Session.h"

namespace kor {
namespace web {

struct FeedEvents {
  // Output bytes from cursor start on.
  std::function<void(long long start, std::shared_ptr<const std::string> bytes)> output;
  // The screen (with attributes) and the status record beside it; resized: its size is not
  // the one of the screen before, so every viewer is to be drawn it again.
  std::function<void(const ScreenImage& screen, const SessionStatus& status, bool resized)> screen;
  // The session's shell has ended (reason), or its daemon cannot be reached (ended or not).
  std::function<void(const std::string& reason)> ended;
};

// How often the feed looks at the session's size while it follows the output (someone at
// `attach` may change it).
constexpr int kSizeCheckMs = 1000;

class SessionFeed {
 public:
  // Starts following at the session's screen: the first thing it reports is the screen.
  SessionFeed(Endpoint endpoint, FeedEvents events);
  ~SessionFeed();  // stops the thread and waits for it
  SessionFeed(const SessionFeed&) = delete;
  SessionFeed& operator=(const SessionFeed&) = delete;

  // Asks for the screen to be drawn again (for viewers that joined or fell behind).
  void askRedraw();

 private:
  void run();
  void wake();
  void drainWake();
  // Reports the screen; false once the session has ended or cannot be reached (reported too).
  bool drawScreen(long long& cursor, int& rows, int& cols);
  void idleUntilStopped(long long& cursor, int& rows, int& cols);
  SocketSession session_;
  FeedEvents events_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> redraw_{true};
  int wakePipe_[2] = {-1, -1};  // ends a waiting read early
  std::mutex mutex_;
  bool woken_ = false;
  std::condition_variable idle_;  // an ended session's feed waits here for the next redraw
  std::thread thread_;
};

}  // namespace web
}  // namespace kor
