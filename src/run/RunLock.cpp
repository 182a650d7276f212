/*
 * Derives the lock file's path from the socket path, then takes an exclusive flock on it. It polls
 * every 10 ms until the deadline or a cancellation. The descriptor is kept in RunLock, whose
 * destructor closes it.
 */
#include "run/RunLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Paths.h"
#include "base/PrivateFile.h"

namespace kor {

namespace {

// How often a waiting run tries the lock again.
constexpr useconds_t kLockRetry = 10000;

}  // namespace

std::string runLockPath(const Endpoint& session) {
  const std::string suffix = ".sock";
  const std::string& path = session.path;
  if (hasSuffixAfterName(path, suffix))
    return path.substr(0, path.size() - suffix.size()) + ".runlock";
  return path + ".runlock";
}

RunLock::~RunLock() {
  if (fd >= 0) close(fd);
}

LockResult takeRunLock(const Endpoint& session, std::chrono::steady_clock::time_point deadline,
                       const CancelToken* cancel, RunLock& lock, std::string& error) {
  const std::string path = runLockPath(session);
  for (;;) {
    const int fd = openPrivateLockFile(path, error);
    if (fd < 0)
      return errno == EROFS || errno == ENOSPC || errno == EDQUOT ? LockResult::kUnavailable : LockResult::kFailed;
    lock.fd = fd;
    for (;;) {
      // Non-blocking, so each try can check cancel and the deadline. EINTR is tried again.
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error = path + ": " + std::strerror(errno);
        return LockResult::kFailed;
      }
      if (cancelRequested(cancel)) return LockResult::kCancelled;
      if (std::chrono::steady_clock::now() >= deadline) return LockResult::kTimedOut;
      usleep(kLockRetry);
    }
    // A file unlinked or replaced while we waited is not the lock under the name, so the loop
    // opens it anew.
    if (stillNamed(fd, path)) return LockResult::kTaken;
    close(fd);  // removed while we waited: the lock is the file under the name now
    lock.fd = -1;
  }
}

}  // namespace kor
