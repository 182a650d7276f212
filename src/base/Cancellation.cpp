/*
 * Implements CancelToken around a pipe whose read end turns readable once the token is called off,
 * and the waits that watch it. cancel stores the first nonzero reason and writes one byte.
 * waitForFd and pauseUnlessCancelled poll that read end beside their own work; a token that got no
 * pipe is instead checked every kCancelPollMs. cancelOnSignal fills a per-signal table of tokens
 * that the handler cancels with the signal's number.
 */
#include "base/Cancellation.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/FdIo.h"
#include "base/Signals.h"

namespace kor {

CancelToken::CancelToken() {
  // When the pipe cannot be made, both ends stay -1, so wakeFd() is -1 and waits fall back to
  // checking the token in slices.
  if (!openWakePipe(pipe_)) pipe_[0] = pipe_[1] = -1;
}

CancelToken::~CancelToken() {
  for (int fd : pipe_)
    if (fd >= 0) close(fd);
}

// A reason of 0 would read as "not called off", so it becomes kByCaller. The compare-exchange from
// 0 lets only the first call store its reason and poke the pipe.
void CancelToken::cancel(int reason) noexcept {
  int none = 0;
  if (reason == 0) reason = kByCaller;
  if (!reason_.compare_exchange_strong(none, reason, std::memory_order_acq_rel)) return;  // already called off
  // The pipe is never drained: once readable it stays so, for every wait that comes after.
  if (pipe_[1] >= 0) pokeWakePipe(pipe_[1]);
}

// For a token without a descriptor and timeoutMs 250, the slice is 100: a poll that times out
// returns kInterrupted, and the caller counts the time left and waits again. A poll error other
// than EINTR comes back as kTimedOut. The token is checked after poll and before fd's events, so a
// cancel wins over a ready descriptor.
Readiness waitForFd(int fd, short events, const CancelToken* cancel, int timeoutMs) {
  if (cancelRequested(cancel)) return Readiness::kCancelled;
  const int wakeFd = cancel ? cancel->wakeFd() : -1;
  // A token without a descriptor is looked at every kCancelPollMs.
  const int slice = cancel && wakeFd < 0 ? (timeoutMs < 0 ? kCancelPollMs : std::min(timeoutMs, kCancelPollMs))
                                         : timeoutMs;
  struct pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, slice);
  if (ready < 0) return errno == EINTR ? Readiness::kInterrupted : Readiness::kTimedOut;
  if (cancelRequested(cancel)) return Readiness::kCancelled;
  if (ready > 0 && (fds[0].revents & (events | POLLERR | POLLHUP | POLLNVAL))) return Readiness::kReady;
  if (slice != timeoutMs) return Readiness::kInterrupted;  // a slice of a longer wait passed: look again
  return Readiness::kTimedOut;
}

bool pauseUnlessCancelled(const CancelToken* cancel, std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  for (;;) {
    if (cancelRequested(cancel)) return true;
    // The time left is rounded up, so a remainder under a millisecond still waits rather than
    // ending early. The cap of 1 << 30 keeps the value within poll's int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (!cancel || cancel->wakeFd() < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(cancel ? std::min<long long>(left, kCancelPollMs) : left));
      continue;
    }
    struct pollfd wake = {cancel->wakeFd(), POLLIN, 0};
    poll(&wake, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
  }
}

namespace {

// Indexed by signal number; a later cancelOnSignal for the same signal replaces the token.
CancelToken* signalled[NSIG] = {};

void onCancel(int sig) {
  // A signal with no token registered does nothing.
  if (sig > 0 && sig < NSIG && signalled[sig]) signalled[sig]->cancel(sig);
}

}  // namespace

void cancelOnSignal(int sig, CancelToken& token) {
  if (sig <= 0 || sig >= NSIG) return;
  signalled[sig] = &token;
  setSignalAction(sig, onCancel);
}

}  // namespace kor
