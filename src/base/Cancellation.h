#pragma once
// Work done for a caller who may call it off (a tool call of `korctl mcp`, a run that Ctrl-C
// ends) is handed a token: the caller cancels it, from another thread or from a signal handler,
// and the work notices between its steps and, at once, while it waits: every wait polls the
// token's descriptor beside what it waits for. Work handed no token is never cancelled.
#include <atomic>
#include <chrono>

namespace kor {

class CancelToken {
 public:
  CancelToken();
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Calls the work off, for good; reason is the signal's number when a signal did (see
  // reason()). Safe in a signal handler and from any thread; the first reason stays.
  void cancel(int reason = kByCaller) noexcept;
  bool requested() const noexcept { return reason_.load(std::memory_order_acquire) != 0; }
  // 0 until called off; then the signal's number, or kByCaller.
  int reason() const noexcept { return reason_.load(std::memory_order_acquire); }
  // Readable once called off. -1 when no descriptor could be had (out of descriptors): waits
  // then look at the token at least every kCancelPollMs.
  int wakeFd() const noexcept { return pipe_[0]; }

  static constexpr int kByCaller = -1;

 private:
  std::atomic<int> reason_{0};
  int pipe_[2] = {-1, -1};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets the token");

inline bool cancelRequested(const CancelToken* token) { return token != nullptr && token->requested(); }

// How often a wait looks at a token that has no descriptor.
constexpr int kCancelPollMs = 100;

// What a wait for a descriptor came to.
enum class Readiness { kReady, kCancelled, kTimedOut, kInterrupted };
// Waits up to timeoutMs (-1: no limit) until fd has one of events (error and hang-up count as
// ready), or cancel is called off (checked first, so a token already set never waits).
// kInterrupted when the wait ended early for neither (a signal; a slice of the wait for a token
// without a descriptor): the caller looks again.
Readiness waitForFd(int fd, short events, const CancelToken* cancel, int timeoutMs);
// Pauses for the given time, or less when cancel is called off meanwhile: true then.
bool pauseUnlessCancelled(const CancelToken* cancel, std::chrono::milliseconds pause);

// From now on sig cancels token (one token per signal), with the signal's number as its reason.
void cancelOnSignal(int sig, CancelToken& token);

}  // namespace kor
