#include "base/PrivateDir.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kor {

int makePrivateDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

void ensurePrivateDir(const std::string& path) {
  if (path.empty()) return;
  // Every directory created on the way is private too (a fresh ~/.kor as much as its control
  // directory): the session store refuses a ~/.kor that others can read.
  std::error_code ignored;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, ignored)) ensurePrivateDir(parent.string());
  const int error = makePrivateDir(path);
  if (error && !std::filesystem::is_directory(path, ignored))
    throw std::runtime_error("could not create " + path + ": " + std::strerror(error));
  chmod(path.c_str(), 0700);  // exactly 0700, also when it was there already
}

std::string privateDirProblem(const std::string& path, bool repair) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "cannot use " + path + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return "unsafe directory " + path + " (a symbolic link)";
  if (!S_ISDIR(st.st_mode)) return "unsafe directory " + path + " (not a directory)";
  if (st.st_uid != geteuid()) return "unsafe directory " + path + " (owned by uid " + std::to_string(st.st_uid) + ")";
  if (!(st.st_mode & 022)) return "";
  if (repair && chmod(path.c_str(), st.st_mode & 0700) == 0) return "";
  return "unsafe directory " + path + " (writable by others; chmod go-w it)";
}

}  // namespace kor
