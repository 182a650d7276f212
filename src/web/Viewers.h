#pragma once
// The people watching one session in their browsers, as the server's one thread keeps them:
// where each one's terminal has got to in the session's output, who has taken the session
// over, and who has fallen so far behind that it skips ahead to the session's screen. Pure:
// it says what to send to whom through a callback, and is driven in-process by the tests.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/SessionStatus.h"
#include "base/Wire.h"

namespace kor {
namespace web {

// One message to a viewer's page: a JSON text, or output bytes (binary).
struct PageMessage {
  bool binary = false;
  std::shared_ptr<const std::string> bytes;
};

// A viewer's page may have this many output bytes not yet taken by its terminal (it acks them
// as its terminal takes them) before the output stops going to it; once it has taken them all
// it is drawn the session's screen and goes on live from there.
constexpr long long kMaxUnackedBytes = 4 * 1024 * 1024;

// What a redraw draws besides the screen: the modes a terminal takes from the output, which a
// screen image does not show (from the status record).
std::string modeSequences(const SessionStatus& status);

class Viewers {
 public:
  using Send = std::function<void(int viewer, const PageMessage& message)>;
  explicit Viewers(Send send) : send_(std::move(send)) {}

  // A new viewer; it sees nothing until the next redraw. True when a redraw must be asked for.
  bool add(int viewer);
  void remove(int viewer);
  bool empty() const { return viewers_.empty(); }
  size_t size() const { return viewers_.size(); }

  // Output bytes from cursor start: each viewer gets the part past where it has got to. A
  // viewer that would miss bytes before start (output it never got) waits for a redraw instead.
  // True when a redraw must be asked for.
  bool output(long long start, const std::shared_ptr<const std::string>& bytes);
  // The session's screen with its modes: drawn for every viewer waiting for one (everyone: for
  // all of them, the session's size having changed), who then goes on from its head.
  void redraw(const ScreenImage& screen, const SessionStatus& status, bool everyone = false);
  // The page's terminal has taken bytes more of the output. True when a redraw must be asked for
  // (a viewer that had fallen behind has caught up).
  bool ack(int viewer, long long bytes);
  // Whether any viewer waits for a redraw.
  bool redrawWanted() const;

  // Taking over: the session's keyboard and size go to one viewer at a time, and every viewer is
  // told who has it. take() hands it over (from whoever had it); release() gives it back.
  void take(int viewer);
  void release(int viewer);
  int holder() const { return holder_; }
  bool holds(int viewer) const { return holder_ >= 0 && holder_ == viewer; }

  // The session has ended: every viewer is told so (with why), and nobody holds it any more.
  void ended(const std::string& reason);
  // Something every viewer should read (a failed input, an unreachable session).
  void notice(const std::string& text);

 private:
  struct Viewer {
    long long position = -1;  // the cursor its terminal has got to; -1: no screen yet
    long long unacked = 0;    // bytes sent that its terminal has not taken yet
    bool waiting = true;      // waits for a redraw
  };
  void tellControl();
  void sendText(int viewer, const std::string& json);
  Send send_;
  std::map<int, Viewer> viewers_;
  int holder_ = -1;
};

}  // namespace web
}  // namespace kor
