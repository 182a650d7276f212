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

// How kor, started as a child and waited for, ended: kor puts the session in the background and
// exits, 0 once the session is ready.
struct KorChild {
  bool started = false;   // false: it could not be executed (failure says why)
  std::string failure;
  int exitStatus = -1;    // when it exited
  int signal = 0;         // the signal that ended it, when one did
  std::string said;       // its standard output and error, as they came
};
// Starts kor as decided with its standard output and error on a pipe, and waits for it. The
// child only redirects and executes (posix_spawn), so callers with threads may use it.
KorChild runKorChild(const OpenDecision& decision);

}  // namespace kor
