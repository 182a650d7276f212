#pragma once
// The daemon adopts every process its session starts, also those that leave the shell's
// process group or session (setsid, servers that daemonize): an orphan is handed to the
// daemon instead of to init, so the session's end can find and end them all.
//
// What the session started is found three ways: the daemon's descendants, the members of the
// shell's session (and their process groups, which a signal reaches at once, a fork in flight
// included), and the session's cgroup where the system offers one (SessionCgroup.h), which
// holds them however they move.
//
// Linux: prctl(PR_SET_CHILD_SUBREAPER), and the descendants and sessions are found through
// /proc. FreeBSD: procctl(P_PID, getpid(), PROC_REAP_ACQUIRE) makes the daemon the reaper, and
// procctl(PROC_REAP_KILL) signals the whole subtree in one call.
#include <sys/types.h>

#include <chrono>
#include <vector>

#include "kor/SessionCgroup.h"

namespace kor {

// Makes this process the reaper of its descendants; false where the system cannot.
bool becomeReaper();

// Reaps every child that has ended; when one is shell, stores its wait status and returns true.
bool reapChildren(pid_t shell, int& shellStatus);

// Where the session's processes are: the shell's session id (the shell leads its own) and the
// cgroup, if any.
struct SessionProcesses {
  pid_t shellSession = -1;
  const SessionCgroup* cgroup = nullptr;
};

// The session's processes still living (zombies left out).
std::vector<pid_t> livingSessionProcesses(const SessionProcesses& session);

// Sends sig to each of them and to their process groups; returns how many it found.
int signalSessionProcesses(const SessionProcesses& session, int sig);

// Kills them (SIGKILL) in sweeps, reaping as it goes, until none is left or the deadline has
// passed; returns those still living then. A process that keeps forking is caught by its
// process group, its cgroup, or a later sweep.
std::vector<pid_t> killSessionProcesses(const SessionProcesses& session,
                                        std::chrono::steady_clock::time_point deadline);

}  // namespace kor
