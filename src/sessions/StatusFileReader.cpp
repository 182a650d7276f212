#include "sessions/StatusFileReader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/StatusFile.h"

namespace kor {

namespace {

// A status file is a few hundred bytes: one that fills this is not one.
constexpr size_t kMaxStatusFile = 8192;

struct ClosedOnExit {
  int fd;
  ~ClosedOnExit() { close(fd); }
};

bool freshNow(const struct stat& st) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const long long ageNs = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000LL +
                          (now.tv_nsec - st.st_mtim.tv_nsec);
  const long long limitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(kStatusFileFreshFor).count();
  return ageNs <= limitNs && ageNs >= -limitNs;  // a clock set back leaves it stale as well
}

// Whether the process is stopped (by SIGSTOP, or a tracer): it would not answer now. Where the
// system does not tell cheaply, the file's age tells within kStatusFileFreshFor.
bool stopped(long long pid) {
#ifdef __linux__
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lld/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // gone, or not to be told
  char buffer[512];
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (got <= 0) return true;
  buffer[got] = '\0';
  // "PID (COMMAND) STATE ...": the command may hold anything, its last ')' ends it.
  const char* close = std::strrchr(buffer, ')');
  if (!close || close[1] != ' ') return true;
  const char state = close[2];
  return state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == '\0';
#else
  (void)pid;
  return false;
#endif
}

}  // namespace

bool readStatusFile(const std::string& socketPath, StatusMap& status) {
  const std::string path = statusFilePathFor(socketPath);
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const ClosedOnExit closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || !freshNow(st)) return false;
  // A lock anyone can take is held by nobody: the daemon that wrote the file is gone.
  if (flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return false;
  char buffer[kMaxStatusFile];
  ssize_t got;
  do {
    got = read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0 || static_cast<size_t>(got) == sizeof buffer) return false;
  StatusMap fields = parseStatusRecord(std::string(buffer, static_cast<size_t>(got)));
  struct stat socket;
  auto inode = fields.find(kSocketInodeField);
  if (inode == fields.end() || lstat(socketPath.c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode) ||
      inode->second != std::to_string(static_cast<unsigned long long>(socket.st_ino)))
    return false;
  auto pid = fields.find("pid");
  if (pid == fields.end() || parseLongLong(pid->second) < 1 || stopped(parseLongLong(pid->second))) return false;
  fields.erase(inode);
  status = std::move(fields);
  return true;
}

}  // namespace kor
