#pragma once
// gc's collection: what counts as a dead socket, and the passes that end idle sessions and
// remove dead sockets and stale files.
#include <climits>
#include <string>

#include "sessions/Reporter.h"

namespace kor {

constexpr long long kDefaultIdleLimit = 28800;  // 8 h
// An idle limit no session can reach.
constexpr long long kNeverIdle = LLONG_MAX;

struct GcOptions {
  bool idle = false;
  long long idleLimit = kDefaultIdleLimit;  // whole seconds
  bool force = false;
  bool dryRun = false;  // say what would be stopped or removed; touch nothing
};

// Whether a failed connection (its errno) proves the daemon gone: refused, or no such file.
bool isDeadConnectError(int error);

// What connecting to a scanned socket tells: a daemon of ours answers, nothing can answer
// (refused, no such file, not a socket), or nothing sure (another user's daemon, a full
// backlog, no permission): such a socket is never removed.
enum class Probe { kLive, kDead, kUnknown };
struct Endpoint;
Probe probeSocket(const Endpoint& endpoint);

// With options.idle, ends live sessions idle at least options.idleLimit seconds (eof first,
// then a forced stop after 3 s, or at once with options.force); then stops sessions whose shell
// ended at least options.idleLimit seconds ago (they linger as ended records); then removes dead sockets with
// their framing files (and what their daemons kept beside them), the files of sessions that ended at least options.idleLimit seconds
// ago, and control files that strayed into the sessions directory. Each step is a progress
// line, each failed removal a note of the command's; with options.dryRun it only reports what
// it would do.
void collectGarbage(const GcOptions& options, Reporter& reporter);

}  // namespace kor
