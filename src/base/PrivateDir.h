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

// Why path is no safe directory of this user, or "" when it is: a real directory (not a
// symbolic link) owned by the effective user that nobody else can write to. With repair, write
// permission of group and others is taken away from a directory of ours instead (it becomes
// private to its owner, as the session store wants ~/.kor).
std::string privateDirProblem(const std::string& path, bool repair);

}  // namespace kor
