#pragma once
// `open`: starts a session daemon, `kor --ctl`, unless a session of that name already answers.
#include <string>
#include <vector>

#include "sessions/Reporter.h"

namespace kor {

// The status `open` returns for a session that lives but has not logged in yet.
constexpr int kOpenLoginPending = 3;

// What `open` does about its words (argv0, "open", NAME, HOST, kor options...).
struct OpenDecision {
  bool start = false;  // kor is to be started: program with args
  int status = 0;      // otherwise the exit status: the session runs already, or cannot start (reported)
  std::string program;
  std::vector<std::string> args;  // kor's argument vector, program first
};
// Says through reporter why nothing is started, or that the session runs already.
OpenDecision decideOpen(const std::vector<std::string>& words, Reporter& reporter);

// Replaces the process with kor; returns only when that fails (127, reported). Whatever the
// caller has buffered for its output must be flushed first.
int execKor(const OpenDecision& decision, Reporter& reporter);

}  // namespace kor
