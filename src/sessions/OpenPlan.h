#pragma once
#include <string>
#include <vector>

#include "shells/ShellRow.h"

namespace kor {

// What `open` makes of its words (argv[0], "open", NAME, ...).
struct OpenPlan {
  bool hasName = false;
  std::string name;
  bool hasHost = false;  // a word after NAME that does not begin with '-' (it may be empty)
  std::string host;
  std::string target;  // where the running session is probed: NAME or the last --ctl-socket
  std::string shell;   // the last --shell value ("" when none)
  std::vector<std::string> korArgs;  // kor's arguments after the program name
};

// The word --agent-env (korctl's own) stands for the environment of agentEnvironment(), given
// to kor as --env words before any of the caller's (which override them). row is the kind of the
// shell the session will run when known (a local one): its set-up line is typed; otherwise the
// POSIX family's, which also reads as fish's.
OpenPlan planOpen(const std::vector<std::string>& words, const ShellRow* row = nullptr);
// The row of the shell a session opened with these words runs, when it runs on this machine and
// korctl knows it; nullptr otherwise.
const ShellRow* localShellRow(const std::vector<std::string>& words);
// What keeps a session's programs from waiting on a person or drawing for one: pagers that
// only print (PAGER, GIT_PAGER, MANPAGER, SYSTEMD_PAGER), no colours or progress bars where a
// variable turns them off, no front end that asks questions. NAME=VALUE each.
const std::vector<std::string>& agentEnvironment();
// USER@MACHINE:PORT -> MACHINE.
std::string bareHost(const std::string& host);
// korctl's directory, with its slash: that of argv0, or for a bare argv0 the first searchPath
// entry that holds an executable of that name; "" when neither tells.
std::string programDirectoryFor(const std::string& argv0, const char* searchPath);
// The sibling kor of korctl when it is executable, else "kor" (found through PATH by execvp).
std::string korProgramFor(const std::string& argv0, const char* searchPath);

}  // namespace kor
