#include "kor/Reaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#endif

namespace kor {

namespace {

#if defined(__linux__)
// One living process as /proc/PID/stat tells it (the fields after the parenthesised command
// name, which may itself hold parentheses and blanks). Zombies are left out: they are only
// waiting for their parent to reap them.
struct ProcessEntry {
  pid_t pid, parent, group, session;
};

std::vector<ProcessEntry> livingProcesses() {
  std::vector<ProcessEntry> living;
  DIR* proc = opendir("/proc");
  if (!proc) return living;
  while (struct dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char line[1024];
    const ssize_t got = read(fd, line, sizeof line - 1);
    close(fd);
    if (got <= 0) continue;
    line[got] = '\0';
    const char* close = std::strrchr(line, ')');
    char state = 0;
    long parent = 0, group = 0, session = 0;
    if (close && std::sscanf(close + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) == 4 &&
        state != 'Z' && state != 'X')
      living.push_back(ProcessEntry{static_cast<pid_t>(pid), static_cast<pid_t>(parent), static_cast<pid_t>(group),
                                    static_cast<pid_t>(session)});
  }
  closedir(proc);
  return living;
}

// The session's processes among the living: descendants of this process, members of the
// shell's session, members of its cgroup.
std::vector<ProcessEntry> sessionEntries(const SessionProcesses& session) {
  const std::vector<ProcessEntry> living = livingProcesses();
  std::multimap<pid_t, size_t> children;
  std::map<pid_t, size_t> byPid;
  for (size_t i = 0; i < living.size(); ++i) {
    children.emplace(living[i].parent, i);
    byPid[living[i].pid] = i;
  }
  std::set<size_t> found;
  std::vector<pid_t> pending{getpid()};
  while (!pending.empty()) {
    const pid_t next = pending.back();
    pending.pop_back();
    auto range = children.equal_range(next);
    for (auto it = range.first; it != range.second; ++it)
      if (found.insert(it->second).second) pending.push_back(living[it->second].pid);
  }
  for (size_t i = 0; i < living.size(); ++i)
    if (session.shellSession > 1 && living[i].session == session.shellSession) found.insert(i);
  std::vector<ProcessEntry> entries;
  for (size_t i : found)
    if (living[i].pid != getpid()) entries.push_back(living[i]);
  // The cgroup is read last: a process born since /proc was read (one that keeps forking lives
  // only until it has a child) is among them all the same.
  if (session.cgroup)
    for (pid_t member : sessionCgroupProcesses(*session.cgroup)) {
      auto it = byPid.find(member);
      if (it == byPid.end()) entries.push_back(ProcessEntry{member, 0, 0, 0});
      else if (found.insert(it->second).second) entries.push_back(living[it->second]);
    }
  return entries;
}
#elif defined(__FreeBSD__)
// The living processes of this reaper's subtree.
std::vector<pid_t> subtree() {
  std::vector<pid_t> pids;
  struct procctl_reaper_status status;
  std::memset(&status, 0, sizeof status);
  if (procctl(P_PID, getpid(), PROC_REAP_STATUS, &status) != 0 || status.rs_descendants == 0) return pids;
  std::vector<struct procctl_reaper_pidinfo> info(status.rs_descendants + 64);
  struct procctl_reaper_pids request;
  std::memset(&request, 0, sizeof request);
  request.rp_count = static_cast<u_int>(info.size());
  request.rp_pids = info.data();
  if (procctl(P_PID, getpid(), PROC_REAP_GETPIDS, &request) != 0) return pids;
  for (const auto& entry : info) {
    if (!(entry.pi_flags & REAPER_PIDINFO_VALID)) continue;
#ifdef REAPER_PIDINFO_ZOMBIE
    if (entry.pi_flags & REAPER_PIDINFO_ZOMBIE) continue;
#endif
    pids.push_back(entry.pi_pid);
  }
  return pids;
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

std::vector<pid_t> livingSessionProcesses(const SessionProcesses& session) {
#if defined(__linux__)
  std::vector<pid_t> pids;
  for (const ProcessEntry& entry : sessionEntries(session)) pids.push_back(entry.pid);
  return pids;
#elif defined(__FreeBSD__)
  (void)session;
  return subtree();
#else
  if (session.shellSession > 1 && kill(-session.shellSession, 0) == 0) return {session.shellSession};
  return {};
#endif
}

int signalSessionProcesses(const SessionProcesses& session, int sig) {
#if defined(__linux__)
  const std::vector<ProcessEntry> entries = sessionEntries(session);
  // A process group is signalled at once: a fork in flight in it is caught too.
  std::set<pid_t> groups;
  for (const ProcessEntry& entry : entries)
    if (entry.group > 1 && entry.group != getpgrp()) groups.insert(entry.group);
  for (pid_t group : groups) kill(-group, sig);
  for (const ProcessEntry& entry : entries) kill(entry.pid, sig);
  return static_cast<int>(entries.size());
#elif defined(__FreeBSD__)
  (void)session;
  const int living = static_cast<int>(subtree().size());
  struct procctl_reaper_kill request;
  std::memset(&request, 0, sizeof request);
  request.rk_sig = sig;
  if (living > 0) procctl(P_PID, getpid(), PROC_REAP_KILL, &request);
  return living;
#else
  if (session.shellSession <= 1 || kill(-session.shellSession, sig) != 0) return 0;
  return 1;
#endif
}

std::vector<pid_t> killSessionProcesses(const SessionProcesses& session,
                                        std::chrono::steady_clock::time_point deadline) {
  int ignored = 0;
  for (;;) {
    if (session.cgroup) killSessionCgroup(*session.cgroup);
    const int found = signalSessionProcesses(session, SIGKILL);
    reapChildren(-1, ignored);
    if (found == 0 || std::chrono::steady_clock::now() >= deadline) break;
    usleep(1000);  // a killed parent hands its children to this process meanwhile
  }
  // What was killed last gets a moment to go (a process killed is not gone at once).
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    reapChildren(-1, ignored);
    std::vector<pid_t> living = livingSessionProcesses(session);
    if (living.empty() || std::chrono::steady_clock::now() >= settled) return living;
    usleep(10000);
  }
}

}  // namespace kor
