#include "kor/Foreground.h"

#include <sys/types.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

#if defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/user.h>
#endif

namespace kor {

std::string processName(long pid) {
  if (pid <= 0) return "";
  std::string name;
#if defined(__linux__)
  // Read with plain calls: this runs for every status request, and a stream costs more than
  // the read itself.
  const int fd = open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got > 0) name.assign(buffer, static_cast<size_t>(got));
    if (!name.empty() && name.back() == '\n') name.pop_back();
  }
#elif defined(__FreeBSD__)
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  struct kinfo_proc info;
  size_t length = sizeof info;
  if (sysctl(mib, 4, &info, &length, nullptr, 0) == 0 && length == sizeof info) name = info.ki_comm;
#endif
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return name;
}

long foregroundGroup(int master) {
  if (master < 0) return 0;
  const pid_t group = tcgetpgrp(master);
  return group > 0 ? static_cast<long>(group) : 0;
}

#if defined(__linux__)
namespace {

std::string readSmallFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[256];
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
}

// Whether descriptor fd of process pid is the terminal whose master is given.
bool isTerminalOf(long pid, long fd, const std::string& slave) {
  char target[256];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 && slave == std::string(target, static_cast<size_t>(length));
}

}  // namespace
#endif

int foregroundReadsTerminal(int master) {
#if defined(__linux__)
  if (master < 0) return 0;
  const pid_t group = tcgetpgrp(master);
  const char* slave = group > 0 ? ptsname(master) : nullptr;
  if (!slave) return 0;
  // The system call the process waits in, and its first argument: "running" while it runs.
  const std::string call = readSmallFile("/proc/" + std::to_string(group) + "/syscall");
  char* end = nullptr;
  const long number = std::strtol(call.c_str(), &end, 10);
  if (end == call.c_str()) return 0;
  const long fd = std::strtol(end, nullptr, 16);
  if (number == SYS_read) return isTerminalOf(group, fd, slave) ? 1 : 0;
  // Waiting for the terminal to become readable (line editors, pagers): judged by its input.
  bool waitsForReadable = number == SYS_pselect6 || number == SYS_ppoll;
#if defined(SYS_select)
  waitsForReadable = waitsForReadable || number == SYS_select;
#endif
#if defined(SYS_poll)
  waitsForReadable = waitsForReadable || number == SYS_poll;
#endif
  return waitsForReadable && isTerminalOf(group, 0, slave) ? 1 : 0;
#else
  (void)master;
  return -1;
#endif
}

std::string foregroundProgram(int master) {
  if (master < 0) return "";
  const pid_t group = tcgetpgrp(master);
  return group > 0 ? processName(group) : "";
}

}  // namespace kor
