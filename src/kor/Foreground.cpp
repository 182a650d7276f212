#include "kor/Foreground.h"

#include <sys/types.h>
#include <unistd.h>

#include <fcntl.h>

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

std::string foregroundProgram(int master) {
  if (master < 0) return "";
  const pid_t group = tcgetpgrp(master);
  return group > 0 ? processName(group) : "";
}

}  // namespace kor
