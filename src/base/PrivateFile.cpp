/*
 * Creates, locks and reads small files of this user without following symbolic links.
 * replaceFileAtomically writes a temporary through writeAndSync, renames it over the target and
 * syncs the parent directory. openPrivateLockFile checks the lock file through fstat on the opened
 * descriptor, so its checks judge the very file held. stillNamed lets a lock holder confirm
 * afterwards that the name still leads to that file.
 */
#include "base/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/FdIo.h"

namespace kor {

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes, syncs and closes fd; the reason on failure.
std::string writeAndSync(int fd, const std::string& temporary, const std::string& content) {
  std::string error;
  if (fchmod(fd, 0600) != 0) error = failure("cannot set the mode of", temporary, errno);
  else if (!writeFully(fd, content.data(), content.size()))
    error = failure("cannot write", temporary, errno ? errno : EIO);
  else if (fsync(fd) != 0) error = failure("cannot sync", temporary, errno);
  // The descriptor is closed on every path, and a close error is reported only when nothing failed
  // before it.
  if (close(fd) != 0 && error.empty()) error = failure("cannot close", temporary, errno);
  return error;
}

}  // namespace

std::string replaceFileAtomically(const std::string& path, const std::string& temporary, const std::string& content) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temporary.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {  // a leftover, or something planted: removing a link never touches its target
    unlink(temporary.c_str());
    fd = open(temporary.c_str(), flags, 0600);
  }
  if (fd < 0) return failure("cannot create", temporary, errno);
  std::string error = writeAndSync(fd, temporary, content);
  // The rename happens only after a successful sync, so path never names a partly written file.
  if (error.empty() && rename(temporary.c_str(), path.c_str()) != 0)
    error = failure("cannot rename into place", path, errno);
  if (!error.empty()) {
    unlink(temporary.c_str());
    return error;
  }
  int dir = open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {  // the new name lasts through a crash
    fsync(dir);
    close(dir);
  }
  return "";
}

int openPrivateLockFile(const std::string& path, std::string& error) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  // A lock needs no write access: on a read-only or full file system an existing lock file is
  // opened for reading, and locked all the same.
  bool readOnly = false;
  if (fd < 0 && (errno == EROFS || errno == ENOSPC || errno == EDQUOT || errno == EACCES)) {
    const int writeError = errno;
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    readOnly = fd >= 0;
    // When the read-only open finds no file, the earlier write error is kept, so the caller sees
    // why no lock file could be made (EROFS rather than ENOENT).
    if (fd < 0) errno = errno == ENOENT ? writeError : errno;
  }
  if (fd < 0) {
    const int openError = errno;
    error = openError == ELOOP ? "refusing lock file " + path + ": it is a symbolic link"
                               : failure("cannot open lock file", path, openError);
    errno = openError;
    return -1;
  }
  // The checks run on the descriptor, not the name. A failed fchmod is tolerated only for a file
  // opened read-only that already has no group or other write bits.
  struct stat st;
  if (fstat(fd, &st) != 0) error = failure("cannot inspect lock file", path, errno);
  else if (!S_ISREG(st.st_mode)) error = "refusing lock file " + path + ": not a regular file";
  else if (st.st_uid != geteuid()) error = "refusing lock file " + path + ": it belongs to uid " + std::to_string(st.st_uid);
  else if (st.st_nlink != 1) error = "refusing lock file " + path + ": it has other names (hard links)";
  else if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0 && !(readOnly && (st.st_mode & 022) == 0))
    error = failure("cannot set the mode of", path, errno);
  // Any failed check closes the descriptor, so a -1 return never leaves a file open.
  if (!error.empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

bool readOwnSmallFile(const std::string& path, size_t limit, std::string& content) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // When ok is false the loop is skipped, so a wrong file type or owner yields false with content
  // empty.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  content.clear();
  char buffer[4096];
  while (ok && content.size() < limit) {
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

bool stillNamed(int fd, const std::string& path) {
  struct stat held, named;
  // lstat, not stat, so a symbolic link now at path never matches the held file.
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

}  // namespace kor
