#include "sessions/GarbageCollection.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

#include "base/Logging.h"
#include "base/Paths.h"
#include "base/StatusFile.h"
#include "client/Session.h"
#include "sessions/ControlDir.h"
#include "sessions/EndedSessionFiles.h"
#include "sessions/SessionStore.h"
#include "sessions/SessionStoreUnix.h"
#include "sessions/StatusBatch.h"
#include "text/DisplayText.h"

namespace kor {

bool isDeadConnectError(int error) {
  // A file that is not a socket at all (FreeBSD says ENOTSOCK, Linux ECONNREFUSED) can never be
  // a daemon's socket either. Anything else (a full backlog, no permission, a path too long to
  // connect) says nothing about the daemon, so its socket stays.
  return error == ECONNREFUSED || error == ENOENT || error == ENOTSOCK;
}

Probe probeSocket(const Endpoint& endpoint) {
  if (acceptsConnections(endpoint)) return Probe::kLive;
  return isDeadConnectError(errno) ? Probe::kDead : Probe::kUnknown;
}

namespace {

void forceStop(const Endpoint& endpoint, Reporter& reporter) { noteError(reporter, SocketSession(endpoint).kill()); }

// Whether the session's shell has ended (it lingers as an ended record).
bool hasEnded(const Endpoint& endpoint) {
  SessionStatus status;
  return SocketSession(endpoint).status(status).ok() && status.ended;
}

// Waits up to 3 s for the daemon to stop answering.
void awaitStop(const Endpoint& endpoint) {
  const auto start = std::chrono::steady_clock::now();
  while (probeSocket(endpoint) == Probe::kLive && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
    usleep(20000);
}

// The graceful end: eof, then a forced stop when the shell still runs after 3 s. A shell that
// ends leaves its session as an ended record, which goes too: gc ended it.
void endGracefully(const Endpoint& endpoint, Reporter& reporter) {
  noteError(reporter, SocketSession(endpoint).input(std::string(1, '\x04')));
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (probeSocket(endpoint) == Probe::kDead) return;
    if (hasEnded(endpoint) || std::chrono::steady_clock::now() - start >= std::chrono::seconds(3)) {
      forceStop(endpoint, reporter);
      return;
    }
    usleep(100000);
  }
}

// How long gc waits for the daemons' answers when it looks for ended sessions: one that has
// not answered by then is left alone (it is not known to have ended).
constexpr auto kEndedLookTime = std::chrono::milliseconds(2000);

// Sessions whose shell ended at least idleLimit seconds ago (their ended time, as for the
// files of ended sessions): the record is stopped, and its files go with the others'. The
// daemons are asked all at once. Returns their names.
std::set<std::string> removeEndedSessions(const GcOptions& options, const std::set<std::string>& endedNow,
                                          Reporter& reporter) {
  std::set<std::string> removed;
  const long long now = static_cast<long long>(std::time(nullptr));
  std::vector<std::string> names;
  std::vector<Endpoint> endpoints;
  for (const std::string& name : scanControlDir()) {
    if (endedNow.count(name)) continue;  // this run has just ended it
    names.push_back(name);
    endpoints.push_back(controlEndpoint(name));
  }
  const std::vector<StatusAnswer> answers = fetchStatuses(endpoints, kEndedLookTime);
  for (size_t i = 0; i < names.size(); ++i) {
    const SessionStatus& status = answers[i].status;
    if (!answers[i].answered || !status.ended || status.endedAt <= 0) continue;
    if (now - status.endedAt < options.idleLimit) continue;
    removed.insert(names[i]);
    if (options.dryRun) {
      reporter.progress("would remove ended session: " + names[i]);
      continue;
    }
    forceStop(endpoints[i], reporter);
    awaitStop(endpoints[i]);
    reporter.progress("removed ended session: " + names[i]);
  }
  return removed;
}

// How long gc waits for one daemon's status, and for it to take an eof or a kill: one that has
// stopped answering (kill -STOP) is reported and passed over, the others still collected.
constexpr auto kStatusAnswerTime = std::chrono::seconds(5);
constexpr auto kEndAnswerTime = std::chrono::seconds(10);

// Pass 1: end live sessions whose last activity is at least idleLimit seconds ago. Returns
// their names.
std::set<std::string> endIdleSessions(const GcOptions& options, Reporter& reporter) {
  std::set<std::string> ended;
  const long long now = static_cast<long long>(std::time(nullptr));
  for (const std::string& name : scanControlDir()) {
    const Endpoint endpoint = controlEndpoint(name);
    if (probeSocket(endpoint) != Probe::kLive) continue;  // pass 2 deals with it
    SessionStatus status;
    {
      const ExchangesWithin limit(kStatusAnswerTime);
      noteError(reporter, SocketSession(endpoint).status(status));
    }
    if (status.ended) continue;  // not idle: ended, and collected as such
    const long long last = status.lastActivity;
    if (last <= 0 || now - last < options.idleLimit) continue;
    ended.insert(name);
    const ExchangesWithin limit(kEndAnswerTime);
    if (options.force) {
      reporter.progress((options.dryRun ? "would stop idle session: " : "stopping idle session: ") + name);
      if (!options.dryRun) forceStop(endpoint, reporter);
    } else {
      reporter.progress((options.dryRun ? "would end idle session: " : "ending idle session: ") + name);
      if (!options.dryRun) endGracefully(endpoint, reporter);
    }
  }
  return ended;
}

// Pass 2: remove sockets whose daemon is gone, with their framing, status and ended output
// files. Returns the names
// whose sockets went (or would go).
std::set<std::string> removeDeadSockets(bool dryRun, Reporter& reporter) {
  std::set<std::string> removed;
  for (const std::string& name : scanControlDir()) {
    if (probeSocket(controlEndpoint(name)) != Probe::kDead) continue;
    const std::string path = controlSocketPath(name);
    if (dryRun) {
      reporter.progress("would remove dead socket: " + name);
      removed.insert(name);
      continue;
    }
    if (unlink(path.c_str()) == 0) {
      reporter.progress("removed dead socket: " + name);
      removed.insert(name);
    } else if (const int error = errno; error != ENOENT) {
      reporter.note(NoteSource::kCommand, "could not remove " + path + ": " + std::strerror(error));
    }
    unlink(framingFilePath(name).c_str());
    // its daemon's, left when it was killed outright
    unlink(statusFilePathFor(path).c_str());
    unlink(endedOutputPathFor(path).c_str());
  }
  return removed;
}

// Pass 3b: a daemon killed while it replaced its status file leaves the fresh copy,
// NAME.status.PID.tmp; it goes once no process PID lives.
void removeOrphanedStatusCopies(bool dryRun, Reporter& reporter) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(controlDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const pid_t pid = static_cast<pid_t>(statusFileCopyPid(file));
    if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
    if (dryRun)
      reporter.progress("would remove stale control file: " + printableText(file));
    else if (unlink(it->path().c_str()) == 0)
      reporter.progress("removed stale control file: " + printableText(file));
  }
}

// Pass 4: control files that strayed into the sessions directory, unless they load as
// genuine saved sessions.
void removeStaleControlFiles(bool dryRun, Reporter& reporter) {
  std::string dir;
  try {
    dir = sessionsDir();
  } catch (const std::runtime_error&) {
    return;
  }
  try {
    // In a directory that fails its safety check nothing loads, so every file would look stale.
    session_storage::checkSessionDirectories(dir, true);
  } catch (const std::runtime_error& error) {
    LOG(WARNING) << "Not removing stale control files from " << dir << ": " << error.what();
    return;
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    const std::filesystem::file_status status = std::filesystem::status(it->path(), typeError);
    // An entry whose type cannot be told ends the pass; a dangling link is simply no file.
    if (typeError && status.type() != std::filesystem::file_type::not_found) break;
    if (status.type() != std::filesystem::file_type::regular) continue;
    const std::string file = it->path().filename().string();
    if (!hasSuffixAfterName(file, ".creds") && !hasSuffixAfterName(file, ".framing") &&
        !hasSuffixAfterName(file, ".gone"))
      continue;
    if (loadSession(file)) continue;
    if (dryRun)
      reporter.progress("would remove stale control file: " + file);
    else if (unlink(it->path().c_str()) == 0)
      reporter.progress("removed stale control file: " + file);
  }
}

}  // namespace

void collectGarbage(const GcOptions& options, Reporter& reporter) {
  // What this run ends keeps its ended reason until a later run finds it old enough.
  const std::set<std::string> endedNow = options.idle ? endIdleSessions(options, reporter) : std::set<std::string>();
  std::set<std::string> removedSockets = removeEndedSessions(options, endedNow, reporter);
  for (const std::string& name : removeDeadSockets(options.dryRun, reporter)) removedSockets.insert(name);
  removeEndedSessionFiles(options, removedSockets, endedNow, reporter);
  removeOrphanedStatusCopies(options.dryRun, reporter);
  removeStaleControlFiles(options.dryRun, reporter);
}

}  // namespace kor
