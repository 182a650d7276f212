#include "run/RemoteLogin.h"

#include <unistd.h>

#include <chrono>

namespace kor {

namespace {

constexpr useconds_t kLoginPoll = 100000;

}  // namespace

LoginWait awaitLogin(SessionClient& session, long long timeoutMs, StatusMap& status, Error& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    error = statusMap(session, status);
    if (!error.ok()) return LoginWait::kFailed;
    if (!loginPending(status)) return LoginWait::kLoggedIn;
    if (atLoginPrompt(status)) return LoginWait::kAtPrompt;
    if (std::chrono::steady_clock::now() >= deadline) return LoginWait::kTimedOut;
    usleep(kLoginPoll);
  }
}

}  // namespace kor
