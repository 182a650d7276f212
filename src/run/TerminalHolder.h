#pragma once
// Who has a session's terminal, as its status record tells: `run` types only into the shell
// itself, never into a program the shell started (python3, vim, less, a password prompt), where
// the frame would be taken as that program's input.
#include <chrono>
#include <string>

#include "base/StatusRecord.h"

namespace kor {

struct TerminalHolder {
  bool other = false;   // a program other than the session's shell has the terminal
  long long group = 0;  // its process group, when other
  std::string program;  // its name ("" when the daemon could not tell), when other
};

// From the record's foregroundPid and shellPid: another program holds the terminal when both
// are known and differ. A daemon that does not report them gives "not other".
TerminalHolder terminalHolder(const StatusMap& fields);
TerminalHolder terminalHolder(const std::string& record);

// Whether what is typed shows in the session's output: the terminal echoes it (ECHO), or a line
// editor does (ICANON off, as at a shell's prompt, where readline or zle echo for themselves).
// Only ECHO off with ICANON on (a password prompt) keeps it hidden. A record without the two
// fields says nothing: false.
bool terminalEchoes(const StatusMap& fields);

// Programs that a prompt runs (a PROMPT_COMMAND's helpers, a theme's probes) hold the terminal
// for a moment each, every one in a group of its own. Another program counts as holding the
// terminal once one and the same group has been seen there for kHeldFor.
class HolderWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kHeldFor{300};
  // Notes what the latest record showed at `now`; true once another program has held it long enough.
  bool held(const TerminalHolder& holder, Clock::time_point now);

 private:
  long long group_ = 0;
  Clock::time_point since_;
};

}  // namespace kor
