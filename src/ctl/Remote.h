#pragma once
// Sessions on other hosts, from the command line: `open NAME --on HOST` starts one there and
// records how to reach it; every other command addressed to it is forwarded to the host's
// korctl, with what it prints and its exit status, and a link that drops is told apart from a
// session that ended.
#include <string>
#include <vector>

#include "ctl/CommandTable.h"
#include "sessions/RemoteRecord.h"

namespace kor {

// Runs the command at the session's host and returns its exit status (the host's korctl's, or
// kHostUnreachableStatus when the host could not be reached or the link dropped; reported).
int forwardSessionCommand(const Invocation& call, const RemoteRecord& remote);

// `open` for a session on another host: with --on HOST or --via CMD among the words, or for a
// NAME that has a record. Sets handled false (and does nothing) for any other open.
int openRemote(const std::vector<std::string>& words, bool& handled);

// The help lines of open's options for remote sessions.
std::string remoteOpenHelp();

}  // namespace kor
