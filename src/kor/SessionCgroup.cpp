// The session's cgroup: found beside the daemon's own in the cgroup v2 hierarchy (its mount
// point from /proc/self/mountinfo, the daemon's place from /proc/self/cgroup), made there when
// the daemon may, and ended through cgroup.kill.
#include "kor/SessionCgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/sched.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace kor {

#if defined(__linux__)

namespace {

// Each session cgroup is named this prefix and then the daemon's pid, for example kor-1234;
// removeLeftovers reads that pid back from the name.
constexpr const char* kPrefix = "kor-";

// Returns what was read before any error, and "" when the file cannot be opened. Reading stops
// once the content passes 1 MiB, so the last 4 KiB chunk may take it a little over.
std::string readSmall(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0 && content.size() < 1024 * 1024)
    content.append(buffer, static_cast<size_t>(got));
  close(fd);
  return content;
}

// True only when a single write took the whole text.
bool writeSmall(const std::string& path, const char* text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  close(fd);
  return written;
}

// A mountinfo path field: spaces, tabs, newlines and backslashes come as octal escapes.
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape is a backslash and three octal digits, for example \040 for a space. A backslash
    // with fewer than three characters after it is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Where the cgroup v2 hierarchy is mounted; "" when it is not.
std::string cgroup2Mount() {
  const std::string info = readSmall("/proc/self/mountinfo");
  for (size_t start = 0; start < info.size();) {
    size_t end = info.find('\n', start);
    if (end == std::string::npos) end = info.size();
    const std::string line = info.substr(start, end - start);
    start = end + 1;
    // The filesystem type follows " - ". The trailing space in "cgroup2 " keeps a longer type name
    // from matching.
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT ...: the fifth field.
    size_t at = 0;
    // Skips four space-separated fields. For "36 25 0:30 / /sys/fs/cgroup rw", at lands on the
    // fifth field, so the mount point is /sys/fs/cgroup.
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    return unescapeMountField(line.substr(at, line.find(' ', at) - at));
  }
  return "";
}

// The daemon's own cgroup in that hierarchy ("0::PATH"); "" when it has none.
std::string ownCgroup() {
  const std::string lines = readSmall("/proc/self/cgroup");
  // The v2 entry is the line that starts with "0::", either the first line or one after a newline;
  // from points just past that prefix.
  const size_t at = lines.rfind("0::", 0) == 0 ? 0 : lines.find("\n0::");
  if (at == std::string::npos) return "";
  const size_t from = at == 0 ? 3 : at + 4;
  const size_t end = lines.find('\n', from);
  return lines.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Cgroups of daemons that are gone: removed when empty (rmdir refuses one that holds processes).
void removeLeftovers(const std::string& parent) {
  DIR* dir = opendir(parent.c_str());
  if (!dir) return;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, kPrefix, std::strlen(kPrefix)) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name + std::strlen(kPrefix), &end, 10);
    // The rest of the name must be a whole positive pid other than ours.
    if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
    // Signal 0 only tests whether the process exists. Only ESRCH marks the daemon as gone; EPERM
    // means a process with that pid still lives.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) rmdir((parent + "/" + entry->d_name).c_str());
  }
  closedir(dir);
}

}  // namespace

SessionCgroup makeSessionCgroup() {
  SessionCgroup cgroup;
  const std::string mount = cgroup2Mount();
  const std::string own = ownCgroup();
  // The own path must be absolute before it is appended to the mount point. For the root cgroup
  // "/", parent is the mount point itself.
  if (mount.empty() || own.empty() || own[0] != '/') return cgroup;
  const std::string parent = mount + (own == "/" ? "" : own);
  removeLeftovers(parent);
  const std::string path = parent + "/" + kPrefix + std::to_string(getpid());
  // A directory already there under this name is taken as it is.
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return cgroup;
  // Without cgroup.procs a plain fork cannot join, so the directory is removed and path stays "",
  // which every other call reads as having no cgroup.
  cgroup.procsFd = open((path + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
  if (cgroup.procsFd < 0) {
    rmdir(path.c_str());
    return cgroup;
  }
  // If this open fails, dirFd stays negative and forkIntoSessionCgroup takes the fork and
  // cgroup.procs way.
  cgroup.dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  cgroup.path = path;
  return cgroup;
}

pid_t forkIntoSessionCgroup(const SessionCgroup& cgroup) {
#if defined(CLONE_INTO_CGROUP) && defined(SYS_clone3)
  // Like fork, clone3 returns 0 in the child and the child's pid in the parent, with the child
  // already in the cgroup.
  if (cgroup.dirFd >= 0) {
    struct clone_args args;
    std::memset(&args, 0, sizeof args);
    args.flags = CLONE_INTO_CGROUP;
    args.exit_signal = SIGCHLD;
    args.cgroup = static_cast<__u64>(cgroup.dirFd);
    const long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid >= 0) return static_cast<pid_t>(pid);
    // An older kernel (ENOSYS, E2BIG) or one that refuses this cgroup: the slower way.
  }
#endif
  const pid_t pid = fork();
  // Writing "0" moves the writing process, here the child, into the cgroup. If the write fails the
  // child stays where it is, which inSessionCgroup lets the parent find out.
  if (pid == 0 && cgroup.procsFd >= 0) (void)!write(cgroup.procsFd, "0", 1);
  return pid;
}

std::vector<pid_t> sessionCgroupProcesses(const SessionCgroup& cgroup) {
  std::vector<pid_t> pids;
  if (cgroup.path.empty()) return pids;
  const std::string text = readSmall(cgroup.path + "/cgroup.procs");
  const char* p = text.c_str();
  // Pids come one per line. strtol skips the newline before each number, and parsing stops at the
  // first text that is not a number.
  while (*p) {
    char* end = nullptr;
    const long pid = std::strtol(p, &end, 10);
    if (end == p) break;
    if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
    p = end;
  }
  return pids;
}

bool inSessionCgroup(const SessionCgroup& cgroup, pid_t pid) {
  for (pid_t member : sessionCgroupProcesses(cgroup))
    if (member == pid) return true;
  return false;
}

bool killSessionCgroup(const SessionCgroup& cgroup) {
  if (cgroup.path.empty()) return false;
  // cgroup.kill needs only one write to kill every process in the cgroup.
  if (writeSmall(cgroup.path + "/cgroup.kill", "1")) return true;
  // Before Linux 5.14: frozen, nothing in it forks while each of its processes is killed.
  if (!writeSmall(cgroup.path + "/cgroup.freeze", "1")) return false;
  // Checks every millisecond, for up to a second, whether cgroup.events reports the freeze done.
  // The kills go ahead either way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (readSmall(cgroup.path + "/cgroup.events").find("frozen 1") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    usleep(1000);
  for (pid_t pid : sessionCgroupProcesses(cgroup)) kill(pid, SIGKILL);
  writeSmall(cgroup.path + "/cgroup.freeze", "0");
  return true;
}

void removeSessionCgroup(SessionCgroup& cgroup) {
  if (cgroup.procsFd >= 0) close(cgroup.procsFd);
  if (cgroup.dirFd >= 0) close(cgroup.dirFd);
  cgroup.procsFd = -1;
  cgroup.dirFd = -1;
  // rmdir fails while processes remain, leaving the directory for a later daemon's
  // removeLeftovers. path is cleared either way.
  if (!cgroup.path.empty()) rmdir(cgroup.path.c_str());
  cgroup.path.clear();
}

#else

// Without Linux, path stays "", so there is no cgroup, and the fork is a plain one.
SessionCgroup makeSessionCgroup() { return SessionCgroup{}; }
pid_t forkIntoSessionCgroup(const SessionCgroup&) { return fork(); }
bool inSessionCgroup(const SessionCgroup&, pid_t) { return false; }
std::vector<pid_t> sessionCgroupProcesses(const SessionCgroup&) { return {}; }
bool killSessionCgroup(const SessionCgroup&) { return false; }
void removeSessionCgroup(SessionCgroup& cgroup) { cgroup = SessionCgroup{}; }

#endif

}  // namespace kor
