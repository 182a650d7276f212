#include "sessions/StatusFileReader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "base/StatusFile.h"

namespace kor {

namespace {

// A status file is a few hundred bytes: one that fills this is not one.
constexpr size_t kMaxStatusFile = 8192;

// Reading a status file leaves its access time alone: the daemon touches the file every
// second, so each read would otherwise write the inode back.
#ifdef O_NOATIME
constexpr int kNoAccessTime = O_NOATIME;
#else
constexpr int kNoAccessTime = 0;
#endif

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

// Whether the process is stopped (by SIGSTOP, or a tracer), or gone: it would not answer now.
// Where the system does not tell cheaply, the file's age tells within kStatusFileFreshFor.
bool stopped(const StatusFileDir& dir, long long pid) {
  if (dir.proc < 0) return false;
  const std::string path = std::to_string(pid) + "/stat";
  const int fd = openat(dir.proc, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buffer[512];
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (got <= 0) return true;
  buffer[got] = '\0';
  // "PID (COMMAND) STATE ...": the command may hold anything, its last ')' ends it.
  const char* end = std::strrchr(buffer, ')');
  if (!end || end[1] != ' ') return true;
  const char state = end[2];
  return state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == '\0';
}

}  // namespace

StatusFileDir::StatusFileDir(const std::string& controlDir) : uid(geteuid()) {
  dir = open(controlDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef __linux__
  proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

StatusFileDir::~StatusFileDir() {
  if (dir >= 0) close(dir);
  if (proc >= 0) close(proc);
}

bool readStatusFile(const StatusFileDir& dir, const std::string& name, SessionStatus& status) {
  if (dir.dir < 0) return false;
  const std::string file = name + kStatusFileSuffix;
  const int fd = openat(dir.dir, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | kNoAccessTime);
  if (fd < 0) return false;
  const ClosedOnExit closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != dir.uid || !freshNow(st)) return false;
  // A lock anyone can take is held by nobody: the daemon that wrote the file is gone.
  if (flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return false;
  char buffer[kMaxStatusFile];
  ssize_t got;
  do {
    got = read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0 || static_cast<size_t>(got) == sizeof buffer) return false;
  SessionStatus fields = decodeStatusRecord(std::string(buffer, static_cast<size_t>(got)));
  struct stat socket;
  const std::string* inode = fields.field(kSocketInodeField);
  if (!inode || fstatat(dir.dir, (name + ".sock").c_str(), &socket, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISSOCK(socket.st_mode) || *inode != std::to_string(static_cast<unsigned long long>(socket.st_ino)))
    return false;
  if (fields.pid < 1 || stopped(dir, fields.pid)) return false;
  status = std::move(fields);
  return true;
}

}  // namespace kor
