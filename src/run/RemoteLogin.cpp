/*
 * Polls the session's status until login is no longer pending, a login prompt shows, the time runs
 * out or the status read fails.
 */
#include "run/RemoteLogin.h"

#include <unistd.h>

#include <chrono>

namespace kor {

namespace {

constexpr useconds_t kLoginPoll = 100000;

}  // namespace

LoginWait awaitLogin(SessionClient& session, long long timeoutMs, SessionStatus& status, Error& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    error = session.status(status);
    if (!error.ok()) return LoginWait::kFailed;
    // Checked before the prompt, so a finished login wins.
    if (!loginPending(status)) return LoginWait::kLoggedIn;
    if (status.login == LoginProgress::kAtPrompt) return LoginWait::kAtPrompt;
    // After one status read, so a timeout of 0 still reads once.
    if (std::chrono::steady_clock::now() >= deadline) return LoginWait::kTimedOut;
    usleep(kLoginPoll);
  }
}

}  // namespace kor
