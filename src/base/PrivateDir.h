#pragma once
#include <string>

namespace kor {

// Creates the directory with mode 0700 when nothing is at path yet; an
// existing entry counts as done, so callers that need a private directory of their own check
// what is there. Returns 0, or the errno of the failed mkdir.
int makePrivateDir(const std::string& path);
// Creates the directory (and parents) and sets its mode to exactly 0700; raises
// "could not create PATH: ..." when it cannot be created.
void ensurePrivateDir(const std::string& path);

}  // namespace kor
