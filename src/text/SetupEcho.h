#pragma once
// The set-up line that `open` hands to the daemon ends by echoing "KORCTL_EC=" and the shell's
// status variable: its echo in the output tells that the shell has read the line. The daemon
// waits for it before a login counts as done; `run` judges the shell by it.
#include <cstddef>
#include <string>

namespace kor {

// What the set-up line's status line starts with: KORCTL_EC=N.
extern const std::string kSetupEcho;
// The set-up echo line "KORCTL_EC=" digits, then a line end, somewhere in text.
bool hasSetupEcho(const std::string& text);

// zsh: a zshaddhistory hook that declines korctl's own lines (the set-up line, frames, the
// probe), so they stay out of the history; defining it again replaces it. One line of zsh.
// (A hook that returns 1 is asked whether to save a line, and the line is not saved.)
inline constexpr char kZshHistoryHook[] =
    "KORCTL_history() { [[ $1 != *KORCTL_(P=|SESSION=|BODY_|OSCPROBE_)* ]] }; typeset -ga zshaddhistory_functions; "
    "zshaddhistory_functions=(${zshaddhistory_functions:#KORCTL_history} KORCTL_history)";

// The variables through which open hands a local shell its set-up (prompt marks, history
// kept clean) begin so; the set-up line runs what they hold and removes them.
inline constexpr char kShellSetupVariablePrefix[] = "KORCTL_SETUP_";

// Finds the set-up echo in a growing text, looking only at bytes not yet decided.
struct SetupEchoSearch {
  bool search(const std::string& text);
  size_t resume = 0;
  bool found = false;
};

}  // namespace kor
