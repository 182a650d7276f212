#pragma once
// Which shell a session on this machine runs: the daemon starts it, and open gives it the set-up
// line of its kind, so both ask here.
#include <string>

namespace kor {

// Whether a host names this machine (a session on it runs a local shell, not ssh).
bool isLocalHost(const std::string& host, const std::string& ownHostName);
// This machine's name, "" when it cannot be told.
std::string ownHostName();
// The shell a local session runs: the one asked for, else $SHELL, else the user's login shell,
// else /bin/sh.
std::string loginShell(const std::string& asked);

}  // namespace kor
