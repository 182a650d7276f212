#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include "kor/SessionCgroup.h"

namespace kor {

// A program running on the slave side of a new pseudo-terminal.
struct PtyChild {
  int master = -1;  // non-blocking, close-on-exec
  pid_t pid = -1;   // leader of its own session and process group
};

// Starts argv[0] (searched in PATH when it has no slash) as argv0 on a new pseudo-terminal of
// rows x cols, with the extra environment entries set, in directory dir and in the cgroup.
// Raises std::runtime_error when the terminal cannot be made or the program cannot be executed.
PtyChild spawnInPty(const std::vector<std::string>& argv, const std::string& argv0, int rows, int cols,
                    const std::vector<std::pair<std::string, std::string>>& environment,
                    const std::string& dir, const SessionCgroup& cgroup);

// What the terminal's line discipline does with input now, as its programs left it: whether
// it echoes typed bytes (ECHO) and whether it edits them by lines (ICANON); -1 each when it
// cannot be told.
struct InputModes {
  int echo = -1;
  int icanon = -1;
};
InputModes inputModes(int master);

// How many bytes of input wait in the terminal for its programs to read them (complete lines
// only, while it edits by lines); -1 when it cannot be told.
int unreadInput(int master);

// Sets the terminal size; the foreground process group gets SIGWINCH.
bool setPtySize(int master, int rows, int cols, int pixelWidth, int pixelHeight);

}  // namespace kor
