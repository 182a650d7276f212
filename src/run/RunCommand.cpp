#include "run/RunCommand.h"
#include "base/StatusRecord.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include "base/Durations.h"
#include "client/Waits.h"
#include "run/MarkerFrame.h"
#include "run/OscFrame.h"
#include "run/PasteMode.h"
#include "run/RunCollection.h"
#include "run/RemoteLogin.h"
#include "run/RunLock.h"
#include "run/ShellFlavour.h"
#include "run/TerminalHolder.h"
#include "text/Strip.h"

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr useconds_t kSettleSleep = 20000;
constexpr long long kRecentBytes = 8192;
const auto kSettleLimit = milliseconds(2000);
// A long paste takes the shell a while to read before it starts (fish: about 25 ms per KiB on
// a loaded machine), with no output meanwhile: the grace grows with the frame.
constexpr long long kGraceMicrosPerByte = 60;
// How often the terminal's holder is looked at again while another program has it.
constexpr useconds_t kHolderRecheck = 50000;

// A time limit spent before anything was typed.
RunOutcome notTyped(double timeoutSeconds, const std::string& waitingFor) {
  return endedOutcome(RunEnd::kTimedOut,
               makeError(ErrorKind::kTimedOut, "run timed out after " + secondsShown(timeoutSeconds) + " " + waitingFor +
                                                   "; nothing was typed"));
}

// Called off before anything was typed.
RunOutcome cancelledUntyped() {
  return endedOutcome(RunEnd::kCancelled, makeError(ErrorKind::kCancelled, "run cancelled; nothing was typed"));
}

// Another program has the terminal: whatever is typed goes to it, so nothing is.
RunOutcome otherProgram(const std::string& name, const TerminalHolder& holder) {
  RunOutcome outcome = endedOutcome(RunEnd::kOtherProgram,
                             makeError(ErrorKind::kFailed,
                                       (holder.program.empty() ? std::string("another program") : holder.program) +
                                           " has the terminal of session '" + name +
                                           "', not its shell; nothing was typed",
                                       name));
  outcome.foreground = holder.program;
  return outcome;
}

// Settles before the frame is typed, waiting while the shell shows a command still running,
// and refusing once another program has held the terminal for a moment. False with outcome set
// when the run ends here.
bool settleBeforeTyping(SessionClient& session, Clock::time_point deadline, double timeoutSeconds,
                        const CancelToken* cancel, bool setupAnswered, SettleResult& settled, RunOutcome& outcome) {
  HolderWatch watch;
  for (;;) {
    // Without a known head (or with a failed read) collection would start in old history, and
    // an earlier command's result could be taken for this one's: give up before sending.
    settled = settleOutput(session, 60, false, cancel);
    if (cancelRequested(cancel)) return true;  // the caller takes it up before typing
    if (!settled.ok()) {
      // A status record without a head says nothing more: the run just fails.
      outcome = failedOutcome(settled.error.ok() ? makeError(ErrorKind::kStopped, "", session.name()) : settled.error);
      return false;
    }
    const TerminalHolder holder = terminalHolder(settled.record);
    if (watch.held(holder, Clock::now())) {
      outcome = otherProgram(session.name(), holder);
      return false;
    }
    if (holder.other) {
      // Held for a moment only so far: a prompt's helper comes and goes (a quiet shell answers
      // the settle at once, so pause).
      if (Clock::now() >= deadline) {
        outcome = otherProgram(session.name(), holder);
        return false;
      }
      usleep(kHolderRecheck);
      continue;
    }
    if (!(setupAnswered ? settled.busyAfterSetup : settled.busy)) return true;
    if (Clock::now() >= deadline) {
      outcome = notTyped(timeoutSeconds, "waiting for the shell of session '" + session.name() +
                                             "' to finish an earlier command");
      return false;
    }
  }
}

// Waits for the session's run lock; false with outcome set when the run ends here.
bool waitForTurn(const SocketSession& session, Clock::time_point deadline, double timeoutSeconds,
                 const CancelToken* cancel, RunLock& lock, RunOutcome& outcome) {
  std::string error;
  switch (takeRunLock(session.endpoint(), deadline, cancel, lock, error)) {
    case LockResult::kTaken:
      return true;
    case LockResult::kTimedOut:
      outcome = notTyped(timeoutSeconds, "waiting for another run on session '" + session.name() + "' to finish");
      return false;
    case LockResult::kCancelled:
      outcome = cancelledUntyped();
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
  StatusMap status;
  Error error;
  switch (awaitLogin(session, limitMs, status, error)) {
    case LoginWait::kLoggedIn:
      if (!isEndedStatus(status)) return true;
      // An ended session is read, never typed into.
      outcome = failedOutcome(makeError(ErrorKind::kEnded,
                                 "session '" + session.name() + "' ended: " +
                                     endedReasonText(status, static_cast<long long>(std::time(nullptr))),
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

bool isBlankCommand(const std::string& cmd) {
  return cmd.find_first_not_of(" \t\n\r") == std::string::npos;
}

namespace {

// The settle in one exchange, where the daemon knows when output last arrived: it answers
// once the output has been quiet for quietMs, or at once when the shell is at its marked prompt.
SettleResult settleInDaemon(SessionClient& session, int quietMs, const CancelToken* cancel) {
  SettleResult result;
  WaitQuiet request;
  request.quietMs = static_cast<uint32_t>(quietMs);
  request.waitMs = static_cast<uint32_t>(kSettleLimit.count());
  request.tailMax = static_cast<uint32_t>(kRecentBytes);
  request.flags = kQuietOrPrompt;
  QuietReply reply;
  result.error = session.waitQuiet(request, reply, cancel);
  if (!result.error.ok()) return result;
  result.record = std::move(reply.status);
  if (statusFieldIn(result.record, "headCursor") < 0) return result;
  result.headKnown = true;
  result.cursor = reply.tailCursor + static_cast<long long>(reply.tail.size());
  result.pasteOn = judgePasteOn(reply.tail);
  result.busy = shellLooksBusy(reply.tail);
  result.busyAfterSetup = shellLooksBusy(reply.tail, true);
  result.oscMarks = showsOscMarks(reply.tail);
  return result;
}

}  // namespace

SettleResult settleOutput(SessionClient& session, int quietMs, bool needChange, const CancelToken* cancel) {
  if (!needChange && session.servesQuietWait()) return settleInDaemon(session, quietMs, cancel);
  SettleResult result;
  result.error = session.status(result.record);
  if (!result.error.ok()) return result;
  const long long head = statusFieldIn(result.record, "headCursor");
  if (head < 0) return result;
  result.headKnown = true;
  long long cursor = head >= kRecentBytes ? head - kRecentBytes : 0;
  const auto hardLimit = Clock::now() + kSettleLimit;
  auto lastChange = Clock::now();
  bool seenChange = false, first = true;
  std::string collected;
  OutputChunk chunk;
  for (;;) {
    result.error = readChunk(session, cursor, 0, chunk);
    if (!result.error.ok()) break;
    collected += chunk.data;
    const bool changed = chunk.nextCursor != cursor;
    const auto t = Clock::now();
    bool stop;
    if (!first && changed) {
      lastChange = t;
      seenChange = true;
      stop = t >= hardLimit;
    } else {
      stop = (t - lastChange >= milliseconds(quietMs) && (seenChange || !needChange)) || t >= hardLimit;
    }
    first = false;
    cursor = chunk.nextCursor;
    if (stop) break;
    if (cancelRequested(cancel)) {
      result.error = makeError(ErrorKind::kCancelled, "cancelled", session.name());
      break;
    }
    usleep(kSettleSleep);
  }
  result.cursor = cursor;
  result.pasteOn = judgePasteOn(collected);
  result.busy = shellLooksBusy(collected);
  result.busyAfterSetup = shellLooksBusy(collected, true);
  result.oscMarks = showsOscMarks(collected);
  return result;
}

RunOutcome runFramed(SessionClient& session, const std::string& cmd, const ShellTraits& traits, Framing framing,
                     Clock::time_point deadline, double timeoutSeconds, const CancelToken* cancel,
                     const RunOptions& options) {
  SettleResult settled;
  RunOutcome outcome;
  if (!settleBeforeTyping(session, deadline, timeoutSeconds, cancel, traits.setupAnswered, settled, outcome))
    return outcome;
  if (cancelRequested(cancel)) return cancelledUntyped();
  if (Clock::now() >= deadline) return notTyped(timeoutSeconds, "before the command could be typed");

  // A command that begins with a dash would be taken for an option of the frame's `eval`: a
  // space before it keeps it the command it is.
  const std::string body = !cmd.empty() && cmd[0] == '-' ? " " + cmd : cmd;
  const bool pasteOk = framing != kFramingMark && traits.pasteCapable && settled.pasteOn &&
                       body.find(kPasteEnd) == std::string::npos;
  const std::string statusRef = statusReference(traits);
  const StatusMap status = parseStatusRecord(settled.record);
  const PasteWord pasteWord = pasteWordFor(status);
  const auto foregroundAt = status.find("foreground");
  const std::string foreground = foregroundAt == status.end() ? std::string() : foregroundAt->second;
  const std::string token = makeRunToken();
  const std::string frame = traits.oscMarks
                                ? buildOscFrame(body, token, pasteOk, pasteWord)
                                : buildMarkerFrame(body, token, pasteOk, statusRef, pasteWord, foreground);
  if (Error error = session.input(frame); !error.ok()) return failedOutcome(error);

  const auto startGrace = std::chrono::microseconds(kStartGrace) +
                          std::chrono::microseconds(static_cast<long long>(frame.size()) * kGraceMicrosPerByte);
  FrameWatch watch;
  watch.traits = traits;
  watch.pasteOk = pasteOk;
  watch.timeoutSeconds = timeoutSeconds;
  watch.marksBefore = settled.oscMarks;
  watch.startGrace = startGrace;
  watch.cancel = cancel;
  watch.startCursor = settled.cursor;
  watch.token = token;
  watch.options = options;
  auto until = deadline;
  if (options.keepRunning)
    until = std::min(deadline, Clock::now() + milliseconds(std::max(0LL, durationMillis(options.waitSeconds))));
  return collectFrame(session, watch, until);
}

RunOutcome runCommand(SocketSession& session, const std::string& cmd, Framing framing, double timeoutSeconds,
                      const CancelToken* cancel, const RunOptions& options) {
  if (isBlankCommand(cmd)) {
    RunOutcome blank;
    blank.end = RunEnd::kRan;
    return blank;
  }
  const long long limitMs = durationMillis(timeoutSeconds);
  if (limitMs <= 0) {
    return failedOutcome(makeError(ErrorKind::kUsage, "--timeout must be at least 0.001 seconds (got " +
                                                   shortNumberText(timeoutSeconds) + ")"));
  }
  const auto deadline = Clock::now() + milliseconds(limitMs);
  RunOutcome outcome;
  if (!waitForLogin(session, limitMs, timeoutSeconds, outcome)) return outcome;
  RunLock lock;
  if (!waitForTurn(session, deadline, timeoutSeconds, cancel, lock, outcome)) return outcome;
  std::vector<Error> notes = outcome.notes;  // a lock that could not be had, say
  ShellTraits traits;
  if (framing == kFramingOsc133) {
    traits.oscMarks = true;
    traits.pasteCapable = true;
  } else if (framing == kFramingAuto) {
    traits = detectShellTraits(session, notes);
  }
  outcome = runFramed(session, cmd, traits, framing, deadline, timeoutSeconds, cancel, options);
  outcome.notes.insert(outcome.notes.begin(), notes.begin(), notes.end());
  return outcome;
}

namespace {

// A handle is START-FT-TOKEN: the cursor the frame's collection starts at, F the framing (o for
// OSC 133 marks, m for marker lines), T whether the frame was pasted (p) or typed (t), and the
// run token.
bool parseHandle(const std::string& handle, long long& start, ShellTraits& traits, bool& pasted, std::string& token) {
  const size_t first = handle.find('-');
  if (first == std::string::npos || first == 0 || first > 18 || handle.size() < first + 4 || handle[first + 3] != '-')
    return false;
  for (size_t i = 0; i < first; ++i)
    if (handle[i] < '0' || handle[i] > '9') return false;
  const char framing = handle[first + 1], typing = handle[first + 2];
  if ((framing != 'o' && framing != 'm') || (typing != 'p' && typing != 't')) return false;
  token = handle.substr(first + 4);
  if (token.size() != 8 || token.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  start = std::stoll(handle.substr(0, first));
  traits.oscMarks = framing == 'o';
  traits.pasteCapable = pasted = typing == 'p';
  return true;
}

}  // namespace

RunOutcome collectRun(SessionClient& session, const std::string& handle, double waitSeconds, bool interrupt,
                      const CancelToken* cancel, const RunOptions& options) {
  long long start = 0;
  ShellTraits traits;
  bool pasted = false;
  std::string token;
  if (!parseHandle(handle, start, traits, pasted, token))
    return failedOutcome(makeError(ErrorKind::kUsage, "'" + handle + "' is not a run's handle (run --detach prints one)"));
  FrameWatch watch;
  watch.traits = traits;
  watch.pasteOk = pasted;
  watch.timeoutSeconds = waitSeconds;
  watch.marksBefore = true;
  watch.startGrace = std::chrono::microseconds(kStartGrace);
  watch.cancel = cancel;
  watch.startCursor = start;
  watch.token = token;
  watch.options = options;
  watch.options.keepRunning = true;
  watch.resumed = true;
  watch.interrupt = interrupt;
  return collectFrame(session, watch, Clock::now() + milliseconds(std::max(0LL, durationMillis(waitSeconds))));
}

}  // namespace kor
