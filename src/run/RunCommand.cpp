// `run`'s entry points: a run waits for the shell's login and its turn (the session's run
// lock), then a driver (RunDriver) types the framed command and collects it; collectRun takes up
// a run left running by its handle. The exit statuses runs give are decided here.
#include "run/RunCommand.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/Durations.h"
#include "run/RemoteLogin.h"
#include "run/RunDriver.h"
#include "run/RunLock.h"
#include "text/RunRecords.h"
#include "text/Strip.h"

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits for the session's run lock; false with outcome set when the run ends here.
bool waitForTurn(const SocketSession& session, Clock::time_point deadline, double timeoutSeconds,
                 const CancelToken* cancel, RunLock& lock, RunOutcome& outcome) {
  std::string error;
  switch (takeRunLock(session.endpoint(), deadline, cancel, lock, error)) {
    case LockResult::kTaken:
      return true;
    case LockResult::kTimedOut:
      outcome = endedOutcome(RunEnd::kTimedOut,
                             makeError(ErrorKind::kTimedOut, "run timed out after " + secondsShown(timeoutSeconds) +
                                                                 " waiting for another run on session '" +
                                                                 session.name() + "' to finish; nothing was typed"));
      return false;
    case LockResult::kCancelled:
      outcome = endedOutcome(RunEnd::kCancelled, makeError(ErrorKind::kCancelled, "run cancelled; nothing was typed"));
      return false;
    case LockResult::kUnavailable:
      // The file system takes no lock file: the run goes on, without taking turns.
      outcome.notes.push_back(makeError(ErrorKind::kLocal,
                                        "warning: no lock file for session '" + session.name() + "' (" + error +
                                            "); running without taking turns with other runs",
                                        session.name()));
      return true;
    case LockResult::kFailed:
      break;
  }
  outcome = failedOutcome(makeError(ErrorKind::kLocal,
                                    "cannot lock session '" + session.name() + "' for the run (" + error + ")",
                                    session.name()));
  return false;
}

// Before anything is typed (the shell probe included): never into a login prompt. False with
// outcome set when the run ends here.
bool waitForLogin(SessionClient& session, long long limitMs, double timeoutSeconds, RunOutcome& outcome) {
  SessionStatus status;
  Error error;
  switch (awaitLogin(session, limitMs, status, error)) {
    case LoginWait::kLoggedIn:
      if (!status.ended) return true;
      // An ended session is read, never typed into.
      outcome = failedOutcome(makeError(ErrorKind::kEnded,
                                        "session '" + session.name() + "' ended: " + endedReasonText(status),
                                        session.name()));
      return false;
    case LoginWait::kFailed:
      outcome = failedOutcome(error);
      return false;
    case LoginWait::kAtPrompt:
      outcome = failedOutcome(makeError(ErrorKind::kLoginPrompt, loginWaitText(session.name(), status), session.name()));
      return false;
    case LoginWait::kTimedOut:
      break;
  }
  outcome = endedOutcome(RunEnd::kTimedOut,
                         makeError(ErrorKind::kTimedOut, "run timed out after " + secondsShown(timeoutSeconds) + " (" +
                                                             loginWaitText(session.name(), status) + ")",
                                   session.name()));
  return false;
}

}  // namespace

int runExitStatus(const RunOutcome& outcome) {
  switch (outcome.end) {
    case RunEnd::kRan:
      return outcome.exitStatus;
    case RunEnd::kTimedOut:
      return 124;
    case RunEnd::kParked:
      return 125;
    case RunEnd::kRunning:
      return 0;
    case RunEnd::kCancelled:
      return kRunCancelled;
    case RunEnd::kOtherProgram:
      return kRunOtherProgram;
    case RunEnd::kNoMarks:
    case RunEnd::kFailed:
      break;
  }
  return 2;
}

std::string shownOutput(std::string output, bool strip) {
  if (strip) return plainText(output);
  return output;
}

bool isBlankCommand(const std::string& cmd) { return cmd.find_first_not_of(" \t\n\r") == std::string::npos; }

Error refusedCommandBytes(const std::string& cmd) {
  const size_t nul = cmd.find('\0');
  if (nul == std::string::npos) return Error{};
  return makeError(ErrorKind::kUsage, "the command holds a NUL byte (at byte " + std::to_string(nul + 1) +
                                          "), which no shell command can hold; nothing was typed");
}

RunOutcome runCommand(SocketSession& session, const std::string& cmd, Framing framing, double timeoutSeconds,
                      const CancelToken* cancel, const RunOptions& options) {
  if (isBlankCommand(cmd)) {
    RunOutcome blank;
    blank.end = RunEnd::kRan;
    return blank;
  }
  if (Error refused = refusedCommandBytes(cmd); !refused.ok()) return failedOutcome(refused);
  const long long limitMs = durationMillis(timeoutSeconds);
  if (limitMs <= 0) {
    return failedOutcome(makeError(ErrorKind::kUsage, "--timeout must be at least 0.001 seconds (got " +
                                                          shortNumberText(timeoutSeconds) + ")"));
  }
  RunDriver driver(session, cmd, framing, timeoutSeconds, cancel, options);
  RunOutcome outcome;
  if (!waitForLogin(session, limitMs, timeoutSeconds, outcome)) return outcome;
  RunLock lock;
  if (!waitForTurn(session, driver.clock.now() + milliseconds(limitMs), timeoutSeconds, cancel, lock, outcome))
    return outcome;
  RunOutcome ran = runInSession(session, cmd, framing, timeoutSeconds, cancel, options);
  ran.notes.insert(ran.notes.begin(), outcome.notes.begin(), outcome.notes.end());  // a lock that could not be had, say
  return ran;
}

RunOutcome runInSession(SessionClient& session, const std::string& cmd, Framing framing, double timeoutSeconds,
                        const CancelToken* cancel, const RunOptions& options, const ShellTraits* knownTraits) {
  if (Error refused = refusedCommandBytes(cmd); !refused.ok()) return failedOutcome(refused);
  RunDriver driver(session, cmd, framing, timeoutSeconds, cancel, options);
  const auto deadline = driver.clock.now() + milliseconds(durationMillis(timeoutSeconds));
  // A shell at a prompt korctl's own marks drew needs nothing detected: the command is typed as
  // is. Any other is detected (the .framing file, the set-up echo, else a probe) before the
  // machine settles it again.
  driver.settled = settle(session, cancel, driver.clock);
  driver.settledUnused = true;  // the machine's first settle (a failed one too)
  const bool hooks = driver.settled.ok() && readinessOf(driver.settled.recent, false).hooks &&
                     rowOf(driver.settled.status).marksStart;
  if (knownTraits) {
    driver.traits = *knownTraits;
  } else if (framing == kFramingOsc133) {
    driver.traits.pasteCapable = true;  // its marks are judged by what the shell shows
  } else if (framing == kFramingAuto && driver.settled.ok() && !hooks) {
    driver.traits = detectShellTraits(session, driver.notes);
    driver.settledUnused = false;
  }
  if (hooks) driver.traits.setupAnswered = true;

  RunPlan plan;
  plan.deadline = deadline;
  plan.keepRunning = options.keepRunning;
  plan.waitFor = milliseconds(std::max(0LL, durationMillis(options.waitSeconds)));
  return driver.drive(plan);
}

namespace {

// A handle is START-KP-TOKEN[-PROMPT]: the cursor the frame's collection starts at, K the frame
// (h korctl's marks, o the shell's own OSC 133 marks, m marker lines), P whether it was pasted (p)
// or typed (t), the run token, and for korctl's marks the ID of the prompt it was typed at.
bool parseHandle(const std::string& handle, long long& start, FrameKind& kind, bool& pasted) {
  const size_t first = handle.find('-');
  if (first == std::string::npos || first == 0 || first > 18 || handle.size() < first + 4 || handle[first + 3] != '-')
    return false;
  for (size_t i = 0; i < first; ++i)
    if (handle[i] < '0' || handle[i] > '9') return false;
  const char framing = handle[first + 1], typing = handle[first + 2];
  if ((framing != 'o' && framing != 'm' && framing != 'h') || (typing != 'p' && typing != 't')) return false;
  std::string rest = handle.substr(first + 4);
  std::string promptId;
  if (framing == 'h') {
    const size_t dash = rest.find('-');
    if (dash == std::string::npos) return false;
    promptId = rest.substr(dash + 1);
    rest.erase(dash);
    if (nextMarkId(promptId).empty()) return false;
  }
  if (rest.size() != 8 || rest.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  start = std::stoll(handle.substr(0, first));
  kind = FrameKind{framing == 'h' ? FrameKind::kHooks : framing == 'o' ? FrameKind::kOscMarks : FrameKind::kMarkerLines,
                   promptId, rest};
  pasted = typing == 'p';
  return true;
}

}  // namespace

RunOutcome collectRun(SessionClient& session, const std::string& handle, double waitSeconds, bool interrupt,
                      const CancelToken* cancel, const RunOptions& options) {
  long long start = 0;
  FrameKind kind;
  bool pasted = false;
  if (!parseHandle(handle, start, kind, pasted))
    return failedOutcome(makeError(ErrorKind::kUsage, "'" + handle + "' is not a run's handle (run --detach prints one)"));
  // Where the daemon keeps runs, a handle that names none of its runs is no run of this session
  // (forged, or another session's, or of one started anew under the name): refused as such.
  std::string json;
  const Error asked = session.runRecords(json);
  std::vector<RunRecord> runs;
  if (asked.ok() && parseRunRecords(json, runs)) {
    const bool known = std::any_of(runs.begin(), runs.end(), [&](const RunRecord& run) { return runHandle(run) == handle; });
    if (!known)
      return failedOutcome(makeError(ErrorKind::kUsage, "'" + handle + "' is not a run of session '" + session.name() +
                                                            "' (its daemon knows no such run)",
                                     session.name()));
  } else if (!asked.ok() && asked.kind != ErrorKind::kUnsupported &&
             !(asked.kind == ErrorKind::kRefused && asked.text.rfind("unknown request type", 0) == 0)) {
    return failedOutcome(asked);
  }
  RunDriver driver(session, "", kFramingAuto, waitSeconds, cancel, options);
  driver.token = kind.token;
  driver.out.restart(start, kind);
  RunPlan plan;
  const auto now = driver.clock.now();
  plan.waitFor = milliseconds(std::max(0LL, durationMillis(waitSeconds)));
  plan.deadline = now + plan.waitFor;
  plan.keepRunning = plan.resumed = true;
  plan.interruptWanted = interrupt;
  plan.pasted = pasted;
  plan.frame = kind;
  return driver.drive(plan);
}

}  // namespace kor
