#pragma once
// Who has a session's terminal over time: `run` types only into the shell itself, never into a
// program the shell started (python3, vim, less, a password prompt), where the frame would be
// taken as that program's input; but a prompt's helpers hold the terminal for a moment each.
#include <chrono>

#include "client/SessionStatus.h"

namespace kor {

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
