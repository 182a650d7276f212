#pragma once
// Before run types anything it waits while the session is still logging in: nothing of
// korctl's own may be typed into a login prompt.
#include <string>

#include "client/Session.h"

namespace kor {

// How the wait for the login ended.
enum class LoginWait { kLoggedIn, kAtPrompt, kTimedOut, kFailed };

// Waits while the session is still connecting, up to timeoutMs, polling its status every
// 100 ms. At a prompt or after the time, status holds the last record read (for the message);
// after kFailed, error says why.
LoginWait awaitLogin(SessionClient& session, long long timeoutMs, SessionStatus& status, Error& error);

}  // namespace kor
