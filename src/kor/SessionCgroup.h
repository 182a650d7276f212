#pragma once
// A control group of the session's own (Linux, cgroup v2), where the system offers one the
// daemon may make: everything the session starts is born into it, whatever process group or
// session it moves to, and the kernel ends it all at once (cgroup.kill), forks in flight
// included. Where there is none (another system, no cgroup v2, no right to make one) every
// call here is a no-op and the session's end falls back to sweeps (Reaper.h).
#include <sys/types.h>

#include <string>
#include <vector>

namespace kor {

struct SessionCgroup {
  std::string path;  // its directory; "" when there is none
  int procsFd = -1;  // its cgroup.procs, open for a child to join through (close-on-exec)
  int dirFd = -1;    // its directory, open for a child to be born in (close-on-exec)
};

// Makes a cgroup beside the daemon's own for the session (and removes empty ones that daemons
// gone before left there). Its path is "" when the system offers none.
SessionCgroup makeSessionCgroup();

// fork(), with the child in the cgroup. Where the kernel can, the child is born there (clone3
// with CLONE_INTO_CGROUP): moving a process in through cgroup.procs waits for an RCU grace
// period, about 10 ms on an idle machine, which was most of what `open` took. Elsewhere the
// child joins through cgroup.procs before this returns in it. The child of a born-in clone
// has not run the C library's fork handlers: it may call only async-signal-safe functions.
pid_t forkIntoSessionCgroup(const SessionCgroup& cgroup);

// Whether pid is in the cgroup (the parent checks its child joined; if not, there is none).
bool inSessionCgroup(const SessionCgroup& cgroup, pid_t pid);

// The processes in it now.
std::vector<pid_t> sessionCgroupProcesses(const SessionCgroup& cgroup);

// SIGKILL to every process in it at once (cgroup.kill; where the kernel lacks it, the cgroup is
// frozen, every process in it killed, and thawed). False when it could not be asked.
bool killSessionCgroup(const SessionCgroup& cgroup);

// Removes the cgroup once empty, and closes it.
void removeSessionCgroup(SessionCgroup& cgroup);

}  // namespace kor
