#pragma once
// The daemon adopts every process its session starts, also those that leave the shell's
// process group or session (setsid, servers that daemonize): an orphan is handed to the
// daemon instead of to init, so the session's end can find and end them all.
//
// Linux: prctl(PR_SET_CHILD_SUBREAPER), and the descendants are found through /proc.
// FreeBSD: procctl(P_PID, getpid(), PROC_REAP_ACQUIRE) makes the daemon the reaper, and
// procctl(PROC_REAP_KILL) signals the whole subtree in one call.
#include <sys/types.h>

namespace kor {

// Makes this process the reaper of its descendants; false where the system cannot.
bool becomeReaper();

// Reaps every child that has ended; when one is shell, stores its wait status and returns true.
bool reapChildren(pid_t shell, int& shellStatus);

// Sends sig to every living descendant of this process; returns how many it signalled.
int signalDescendants(int sig);

// Ends every descendant: sig first, then SIGKILL to what is left after grace milliseconds,
// reaping as they go.
void endDescendants(int sig, int graceMs);

}  // namespace kor
