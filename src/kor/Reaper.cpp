#include "kor/Reaper.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#endif

namespace kor {

namespace {

#if defined(__linux__)
// Every process's parent, from /proc/PID/stat (the field after the parenthesised command name,
// which may itself hold parentheses and blanks). Zombies are left out: they are only waiting
// for their parent to reap them.
std::map<pid_t, pid_t> parentsOfLiving() {
  std::map<pid_t, pid_t> parents;
  DIR* proc = opendir("/proc");
  if (!proc) return parents;
  while (struct dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* file = std::fopen(path, "re");
    if (!file) continue;
    char line[1024];
    const bool got = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* close = got ? std::strrchr(line, ')') : nullptr;
    char state = 0;
    long parent = 0;
    if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && state != 'Z')
      parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
  }
  closedir(proc);
  return parents;
}

std::vector<pid_t> descendants() {
  const std::map<pid_t, pid_t> parents = parentsOfLiving();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, parent] : parents) children.emplace(parent, pid);
  std::vector<pid_t> found;
  std::vector<pid_t> pending{getpid()};
  while (!pending.empty()) {
    const pid_t next = pending.back();
    pending.pop_back();
    auto range = children.equal_range(next);
    for (auto it = range.first; it != range.second; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}
#endif

}  // namespace

bool becomeReaper() {
#if defined(__linux__)
  return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
#elif defined(__FreeBSD__)
  return procctl(P_PID, getpid(), PROC_REAP_ACQUIRE, nullptr) == 0;
#else
  return false;
#endif
}

bool reapChildren(pid_t shell, int& shellStatus) {
  bool shellEnded = false;
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return shellEnded;
    if (pid == shell) {
      shellStatus = status;
      shellEnded = true;
    }
  }
}

int signalDescendants(int sig) {
#if defined(__linux__)
  int signalled = 0;
  for (pid_t pid : descendants())
    if (kill(pid, sig) == 0) ++signalled;
  return signalled;
#elif defined(__FreeBSD__)
  if (sig == 0) {  // only counting
    struct procctl_reaper_status status;
    std::memset(&status, 0, sizeof status);
    if (procctl(P_PID, getpid(), PROC_REAP_STATUS, &status) != 0) return 0;
    return static_cast<int>(status.rs_descendants);
  }
  struct procctl_reaper_kill request;
  std::memset(&request, 0, sizeof request);
  request.rk_sig = sig;
  if (procctl(P_PID, getpid(), PROC_REAP_KILL, &request) != 0) return 0;
  return static_cast<int>(request.rk_killed);
#else
  (void)sig;
  return 0;
#endif
}

void endDescendants(int sig, int graceMs) {
  int dummy = 0;
  if (signalDescendants(sig) > 0) {
    for (int waited = 0; waited < graceMs; waited += 10) {
      reapChildren(-1, dummy);
      if (signalDescendants(0) == 0) return;
      usleep(10000);
    }
  }
  // A killed parent hands its children to this process; a few rounds catch what it adopts.
  for (int round = 0; round < 50 && signalDescendants(SIGKILL) > 0; ++round) {
    usleep(10000);
    reapChildren(-1, dummy);
  }
  reapChildren(-1, dummy);
}

}  // namespace kor
