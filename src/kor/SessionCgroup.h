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
  int procsFd = -1;  // its cgroup.procs, open for the child to join through (close-on-exec)
};

// Makes a cgroup beside the daemon's own for the session (and removes empty ones that daemons
// gone before left there). Its path is "" when the system offers none.
SessionCgroup makeSessionCgroup();

// In the child between fork and exec (async-signal-safe): moves it into the cgroup.
void joinSessionCgroup(const SessionCgroup& cgroup);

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
