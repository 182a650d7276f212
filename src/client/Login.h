#pragma once
// A remote session logs in before its shell runs (kor reports it as the status field `login`:
// "connecting", "prompt" with `loginPrompt`, or "done"). Nothing of korctl's own may be typed
// into a login prompt: what ssh asks is for the user to answer with writeln.
#include <string>

#include "base/StatusRecord.h"

namespace kor {

// Whether the status says the session has not logged in yet (connecting, or at a prompt).
bool loginPending(const StatusMap& status);
// Whether it waits at a login prompt.
bool atLoginPrompt(const StatusMap& status);

// The line that tells the user what the session's login waits for, "" when it waits for
// nothing (logged in, or a daemon that does not report logins).
std::string loginWaitText(const std::string& name, const StatusMap& status);

}  // namespace kor
