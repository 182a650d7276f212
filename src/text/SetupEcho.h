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

// Finds the set-up echo in a growing text, looking only at bytes not yet decided.
struct SetupEchoSearch {
  bool search(const std::string& text);
  size_t resume = 0;
  bool found = false;
};

}  // namespace kor
