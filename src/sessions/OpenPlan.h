#pragma once
#include <string>
#include <vector>

namespace kor {

// What `open` makes of its words (argv[0], "open", NAME, ...).
struct OpenPlan {
  bool hasName = false;
  std::string name;
  bool hasHost = false;  // a word after NAME that does not begin with '-' (it may be empty)
  std::string host;
  std::string target;  // where the running session is probed: NAME or the last --ctl-socket
  std::vector<std::string> korArgs;  // kor's arguments after the program name
};

// The word --agent-env (korctl's own) stands for the environment of agentEnvironment(), given
// to kor as --env words before any of the caller's (which override them).
OpenPlan planOpen(const std::vector<std::string>& words);
// What keeps a session's programs from waiting on a person or drawing for one: pagers that
// only print (PAGER, GIT_PAGER, MANPAGER, SYSTEMD_PAGER), no colours or progress bars where a
// variable turns them off, no front end that asks questions. NAME=VALUE each.
const std::vector<std::string>& agentEnvironment();
// USER@MACHINE:PORT -> MACHINE.
std::string bareHost(const std::string& host);
// The line the new session's shell runs first.
std::string setupCommand(const std::string& name, const std::string& userCommand);
// The set-up line's last command: "KORCTL_EC=" and the expansion of $status on a line.
extern const std::string kSetupStatusEcho;
// What the set-up line runs in bash, zsh and fish, as NAME=VALUE settings of the environment kor
// starts the session in (the line removes them again).
std::vector<std::string> shellSetupEnvironment();
// korctl's directory, with its slash: that of argv0, or for a bare argv0 the first searchPath
// entry that holds an executable of that name; "" when neither tells.
std::string programDirectoryFor(const std::string& argv0, const char* searchPath);
// The sibling kor of korctl when it is executable, else "kor" (found through PATH by execvp).
std::string korProgramFor(const std::string& argv0, const char* searchPath);

}  // namespace kor
