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
#include "run/RemoteLogin.h"
#include "run/RunLock.h"
#include "run/ShellFlavour.h"
#include "run/TerminalHolder.h"
#include "text/Strip.h"

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr useconds_t kCollectSleep = 80000;
constexpr useconds_t kSettleSleep = 20000;
constexpr long long kRecentBytes = 8192;
const auto kSettleLimit = milliseconds(2000);
const auto kStartGrace = milliseconds(2000);
// A long paste takes the shell a while to read before it starts (fish: about 25 ms per KiB on
// a loaded machine), with no output meanwhile: the grace grows with the frame.
constexpr long long kGraceMicrosPerByte = 60;
const auto kStartSilence = milliseconds(400);
// How often the terminal's holder is looked at again while another program has it.
constexpr useconds_t kHolderRecheck = 50000;
const auto kProgressEvery = milliseconds(2000);
// How long the output stays quiet after an interrupt before the shell is asked whether it has
// the terminal again, and how often that is looked at.
const auto kInterruptQuiet = milliseconds(500);
const auto kInterruptLook = milliseconds(250);
// An interrupt can be lost (typed in the instant the shell hands the terminal to the command):
// while the command goes on it is sent again after this long, up to kInterruptTries times.
const auto kInterruptAgain = milliseconds(1000);
constexpr int kInterruptTries = 3;

RunOutcome ended(RunEnd end, Error error) {
  RunOutcome outcome;
  outcome.end = end;
  outcome.error = std::move(error);
  return outcome;
}

RunOutcome failed(Error error) { return ended(RunEnd::kFailed, std::move(error)); }

std::string seconds(double value) { return secondsText(value, 1) + "s"; }

// A time limit spent before anything was typed.
RunOutcome notTyped(double timeoutSeconds, const std::string& waitingFor) {
  return ended(RunEnd::kTimedOut,
               makeError(ErrorKind::kTimedOut, "run timed out after " + seconds(timeoutSeconds) + " " + waitingFor +
                                                   "; nothing was typed"));
}

// Called off before anything was typed.
RunOutcome cancelledUntyped() {
  return ended(RunEnd::kCancelled, makeError(ErrorKind::kCancelled, "run cancelled; nothing was typed"));
}

// Types the interrupt character and waits for the shell to react and go quiet; what failed on
// the way goes to notes.
void interruptShell(SessionClient& session, std::vector<Error>& notes) {
  Error error = session.input("\x03");
  if (!error.ok()) notes.push_back(error);
  const SettleResult settled = settleOutput(session, 200, true);
  if (!settled.error.ok()) notes.push_back(settled.error);
}

// One typed frame, from the moment it was sent until its end shows in the output.
struct Collection {
  SessionClient& session;
  const ShellTraits traits;
  const bool pasteOk;
  const double timeoutSeconds;
  const bool marksBefore;  // the output before the frame held OSC 133 marks
  const std::chrono::microseconds startGrace;
  const CancelToken* cancel;
  long long cursor;
  MarkerScanner marker;
  OscScanner osc;
  ParkedSearch parked;
  std::string accumulated;
  std::vector<Error> notes;
  long long startCursor = 0;  // where accumulated starts
  std::string token;
  RunOptions options;
  // A collection of a run left running (collectRun); whether it is to interrupt the command
  // and whether it has.
  bool resumed = false;
  bool interruptWanted = false;
  bool interrupted = false;
  int interruptsSent = 0;
  Clock::time_point lastInterrupt = Clock::time_point();

  // The frame's end has been seen: the outcome is in `outcome`, its output cut out of
  // `accumulated` in place (which is then gone).
  bool frameEnded(RunOutcome& outcome) {
    size_t from, to;
    if (traits.oscMarks) {
      osc.scan(accumulated);
      if (!osc.endFound) return false;
      captureBounds(accumulated, osc.outFrom, osc.end.start, from, to);
      outcome.exitStatus = osc.end.exitCode;
    } else {
      marker.scan(accumulated);
      if (!marker.endFound) return false;
      from = marker.outStart;
      to = marker.endPos;
      outcome.exitStatus = marker.exitCode;
    }
    accumulated.resize(to);
    accumulated.erase(0, from);
    outcome.outputCursor = startCursor + static_cast<long long>(from);
    outcome.output = std::move(accumulated);
    outcome.end = RunEnd::kRan;
    return true;
  }

  bool frameStarted() const { return traits.oscMarks ? osc.started : marker.lineStarted; }

  // What the command printed after the frame started, for a run that gives up. A typed
  // frame's start line may follow continuation prompts; the echo of a pasted frame shows a
  // start line too, but not at the beginning of a line.
  RunOutcome partial(RunEnd end, Error error) const {
    RunOutcome outcome = ended(end, std::move(error));
    if (traits.oscMarks) {
      if (osc.haveC) outcome.output = cleanCapture(accumulated.substr(osc.outFrom));
    } else if (pasteOk ? marker.lineStarted : marker.outStart > 0) {
      outcome.output = accumulated.substr(pasteOk ? marker.lineStartEnd : marker.outStart);
    }
    return outcome;
  }

  // The shell ended before the frame did (the command exited it, or it died): what the command
  // printed, with the shell's exit status (128 + the signal that killed it) as the run's.
  RunOutcome shellEnded() {
    StatusMap status;
    (void)statusMap(session, status);
    RunOutcome outcome = partial(RunEnd::kRan, Error());
    outcome.exitStatus = 1;
    if (status.count("exitStatus")) outcome.exitStatus = static_cast<int>(parseLongLong(status.at("exitStatus")));
    else if (status.count("exitSignal")) outcome.exitStatus = 128 + static_cast<int>(parseLongLong(status.at("exitSignal")));
    outcome.notes.push_back(makeError(ErrorKind::kEnded,
                                      "session '" + session.name() + "' ended during the run: " +
                                          endedReasonText(status, static_cast<long long>(std::time(nullptr))),
                                      session.name()));
    return outcome;
  }

  // OSC 133 framing on a shell that never showed a mark: the end cannot be told.
  bool noMarks() const { return traits.oscMarks && !marksBefore && !showsOscMarks(accumulated); }

  RunOutcome reportNoMarks(const char* interrupted) const {
    return ended(RunEnd::kNoMarks,
                 makeError(ErrorKind::kFailed,
                           "the shell of session '" + session.name() +
                               "' emitted no OSC 133 marks; the command was sent, but where it ends cannot be told "
                               "(the shell needs an OSC 133 integration, or use --framing mark)" +
                               interrupted,
                           session.name()));
  }

  // Called off while the command runs: it gets an interrupt, the session stays usable.
  RunOutcome cancelled() {
    interruptShell(session, notes);
    return partial(RunEnd::kCancelled,
                   makeError(ErrorKind::kCancelled, "run cancelled; interrupt sent" + notStarted()));
  }

  RunOutcome abortParked() {
    if (noMarks()) return reportNoMarks("");  // the shell is back at its prompt
    interruptShell(session, notes);
    return partial(RunEnd::kParked,
                   makeError(ErrorKind::kFailed, "command looks incomplete (shell parked on a continuation prompt); "
                                                 "aborted with an interrupt"));
  }

  // The wait is over and the command goes on: what it printed so far, and how to collect it.
  RunOutcome leftRunning() const {
    RunOutcome outcome = partial(RunEnd::kRunning, Error());
    outcome.handle = std::to_string(startCursor) + "-" + (traits.oscMarks ? "o" : "m") + (pasteOk ? "p" : "t") + "-" + token;
    return outcome;
  }

  // An interrupt may take the frame's end with it: a typed frame's end line is flushed with
  // the terminal's pending input, zsh drops the rest of a paste. Once the output has been quiet
  // a while, the shell having the terminal again (its marked prompt, its line editor's paste
  // switch back on, or its own process group in the terminal's foreground) says that the command
  // has ended.
  bool backAtPrompt() {
    StatusMap status;
    if (!statusMap(session, status).ok()) return false;
    if (status.count("prompt") && status.at("prompt") == "1") return true;
    if (pasteOk && accumulated.find("\x1b[?2004l") != std::string::npos && judgePasteOn(accumulated)) return true;
    const long long foreground = status.count("foregroundPid") ? parseLongLong(status.at("foregroundPid")) : 0;
    return foreground > 0 && status.count("shellPid") && parseLongLong(status.at("shellPid")) == foreground;
  }

  // A program the shell started still has the terminal: an interrupt typed now reaches it, never
  // the shell's line editor (which would take it to the next command's frame).
  bool commandHasTerminal() {
    StatusMap status;
    return statusMap(session, status).ok() && terminalHolder(status).other;
  }

  Error sendInterrupt() {
    interruptWanted = false;
    interrupted = true;
    ++interruptsSent;
    lastInterrupt = Clock::now();
    return session.input("\x03");
  }

  // The interrupted command's end did not show: it ended as interrupted commands do. Its
  // output ends with its last whole line (what follows is the shell's prompt).
  RunOutcome interruptedEnd() {
    RunOutcome outcome = partial(RunEnd::kRan, Error());
    outcome.output.resize(outcome.output.rfind('\n') + 1);  // npos + 1: nothing
    outcome.exitStatus = kRunCancelled;
    outcome.notes.push_back(makeError(ErrorKind::kCancelled,
                                      "the command was interrupted and its end did not show (the shell dropped "
                                      "it); its exit status is taken as 130",
                                      session.name()));
    return outcome;
  }

  // A frame typed but not yet read by the shell (the terminal's input waits behind something
  // that ignores the interrupt) runs whenever the shell reads it: said plainly.
  // (A typed frame's start line may follow continuation prompts, not only a line end.)
  std::string notStarted() const {
    const bool begun = traits.oscMarks ? osc.started : pasteOk ? marker.lineStarted : marker.outStart > 0;
    return begun ? "" : "; the command was typed but has not started, and may still run when the shell reads it";
  }

  RunOutcome timedOut() {
    if (options.keepRunning) return leftRunning();
    if (!pasteOk) {
      if (noMarks()) return reportNoMarks("");
      if (!notStarted().empty())
        return partial(RunEnd::kTimedOut, makeError(ErrorKind::kTimedOut, "run timed out after " +
                                                                              seconds(timeoutSeconds) +
                                                                              "; no interrupt sent" + notStarted()));
      return partial(RunEnd::kTimedOut,
                     makeError(ErrorKind::kTimedOut, "run timed out after " + seconds(timeoutSeconds) +
                                                         "; no interrupt sent (the command may still be running)"));
    }
    const bool isParked = parked.scan(accumulated);
    interruptShell(session, notes);
    if (noMarks()) return reportNoMarks("; interrupt sent");
    if (isParked)
      return partial(RunEnd::kTimedOut,
                     makeError(ErrorKind::kTimedOut, "no end marker after " + seconds(timeoutSeconds) +
                                                         "; the shell looks parked on a continuation prompt "
                                                         "(malformed body?); interrupt sent"));
    return partial(RunEnd::kTimedOut, makeError(ErrorKind::kTimedOut, "run timed out after " + seconds(timeoutSeconds) +
                                                                          "; interrupt sent" + notStarted()));
  }

  // The outcome of the frame, with the cursor where a read continues after it.
  RunOutcome collect(Clock::time_point deadline) {
    RunOutcome outcome = collectUntilDone(deadline);
    outcome.cursor = cursor;
    outcome.typed = true;
    outcome.notes.insert(outcome.notes.begin(), notes.begin(), notes.end());
    return outcome;
  }

  // Reads the output as it comes (parked in the daemon's waiting read where it serves one, else
  // every 80 ms) until the frame ends, the time limit passes, or a pasted frame the shell did
  // not start can be given up early. The bytes go straight into `accumulated`.
  RunOutcome collectUntilDone(Clock::time_point deadline) {
    const auto sendTime = Clock::now();
    auto lastOutput = sendTime;
    bool started = false, gap = false, sessionEnded = false;
    ChunkSink sink;
    sink.header = [this, &gap, &sessionEnded](const CursorReplyHeader& header) {
      cursor = header.nextCursor;
      gap = header.gap;
      sessionEnded = header.ended;
      return true;
    };
    sink.bytes = [this, &gap](const char* data, size_t length) {
      if (!gap) accumulated.append(data, length);  // a gap discards the result anyway
      return true;
    };
    for (bool readOnce = false;; readOnce = true) {
      const auto now = Clock::now();
      // A kept run looks at least once, so a wait of 0 still says what is there; an interrupt
      // asked for is sent before it returns.
      if (now >= deadline && (readOnce || !options.keepRunning)) {
        if (interruptWanted) {
          if (Error error = sendInterrupt(); !error.ok()) return failed(error);
        }
        return timedOut();
      }
      // A pasted marker frame that has not started may be given up once both its grace after
      // sending and the silence after its last output have passed: wait no longer than that.
      auto until = deadline;
      if (pasteOk && !started && !traits.oscMarks)
        until = std::min(until, std::max(sendTime + startGrace, lastOutput + kStartSilence) + milliseconds(1));
      if (options.progress) until = std::min(until, now + kProgressEvery);
      if (interruptWanted || interrupted) until = std::min(until, now + kInterruptLook);
      const size_t before = accumulated.size();
      const Error read = session.read(cursor, until > now ? waitMillis(until - now) : 0, sink, cancel);
      if (cancelRequested(cancel)) return cancelled();
      if (!read.ok()) return failed(read);
      if (gap)
        return failed(makeError(ErrorKind::kFailed,
                                "output outran the session buffer; result discarded (read it with `korctl read` or "
                                "raise the session's scrollback)",
                                session.name()));
      if (accumulated.size() > before) lastOutput = Clock::now();
      RunOutcome outcome;
      if (frameEnded(outcome)) return outcome;
      if (sessionEnded) return shellEnded();
      if (interrupted && Clock::now() - lastOutput >= kInterruptQuiet && backAtPrompt()) return interruptedEnd();
      if (interrupted && interruptsSent < kInterruptTries && Clock::now() - lastInterrupt >= kInterruptAgain &&
          commandHasTerminal()) {
        if (Error error = sendInterrupt(); !error.ok()) return failed(error);
      }
      // The interrupt waits until the shell has taken the frame in and started it: one typed
      // while the shell still reads the frame would be read as input, or flush the frame unseen.
      if (interruptWanted && (frameStarted() || Clock::now() - sendTime >= kStartGrace)) {
        if (Error error = sendInterrupt(); !error.ok()) return failed(error);
        lastOutput = Clock::now();
      }
      if (options.progress)
        options.progress(std::chrono::duration<double>(Clock::now() - sendTime).count(), accumulated);
      if (pasteOk) {
        const bool isParked = parked.scan(accumulated);
        if (!started) started = frameStarted();
        if (!started && !resumed) {
          if (isParked) return abortParked();
          const auto t = Clock::now();
          if (t - sendTime > startGrace && !traits.oscMarks && t - lastOutput > kStartSilence) return abortParked();
        }
      }
      if (!session.waitsInDaemon()) usleep(kCollectSleep);
    }
  }
};

// Another program has the terminal: whatever is typed goes to it, so nothing is.
RunOutcome otherProgram(const std::string& name, const TerminalHolder& holder) {
  RunOutcome outcome = ended(RunEnd::kOtherProgram,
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
                        const CancelToken* cancel, SettleResult& settled, RunOutcome& outcome) {
  HolderWatch watch;
  for (;;) {
    // Without a known head (or with a failed read) collection would start in old history, and
    // an earlier command's result could be taken for this one's: give up before sending.
    settled = settleOutput(session, 60, false, cancel);
    if (cancelRequested(cancel)) return true;  // the caller takes it up before typing
    if (!settled.ok()) {
      // A status record without a head says nothing more: the run just fails.
      outcome = failed(settled.error.ok() ? makeError(ErrorKind::kStopped, "", session.name()) : settled.error);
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
    if (!settled.busy) return true;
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
  outcome = failed(makeError(ErrorKind::kLocal,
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
      outcome = failed(makeError(ErrorKind::kEnded,
                                 "session '" + session.name() + "' ended: " +
                                     endedReasonText(status, static_cast<long long>(std::time(nullptr))),
                                 session.name()));
      return false;
    case LoginWait::kFailed:
      outcome = failed(error);
      return false;
    case LoginWait::kAtPrompt:
      outcome = failed(makeError(ErrorKind::kLoginPrompt, loginWaitText(session.name(), status), session.name()));
      return false;
    case LoginWait::kTimedOut:
      break;
  }
  outcome = ended(RunEnd::kTimedOut,
                  makeError(ErrorKind::kTimedOut, "run timed out after " + seconds(timeoutSeconds) + " (" +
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
  result.oscMarks = showsOscMarks(collected);
  return result;
}

RunOutcome runFramed(SessionClient& session, const std::string& cmd, const ShellTraits& traits, Framing framing,
                     Clock::time_point deadline, double timeoutSeconds, const CancelToken* cancel,
                     const RunOptions& options) {
  SettleResult settled;
  RunOutcome outcome;
  if (!settleBeforeTyping(session, deadline, timeoutSeconds, cancel, settled, outcome)) return outcome;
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
  if (Error error = session.input(frame); !error.ok()) return failed(error);

  const auto startGrace = std::chrono::microseconds(kStartGrace) +
                          std::chrono::microseconds(static_cast<long long>(frame.size()) * kGraceMicrosPerByte);
  Collection collection{session,         traits,     pasteOk,       timeoutSeconds,       settled.oscMarks,
                        startGrace,      cancel,     settled.cursor, MarkerScanner(token), OscScanner(),
                        ParkedSearch(),  std::string(), {},          settled.cursor,       token,
                        options};
  auto until = deadline;
  if (options.keepRunning)
    until = std::min(deadline, Clock::now() + milliseconds(std::max(0LL, durationMillis(options.waitSeconds))));
  return collection.collect(until);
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
    return failed(makeError(ErrorKind::kUsage, "--timeout must be at least 0.001 seconds (got " +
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
    return failed(makeError(ErrorKind::kUsage, "'" + handle + "' is not a run's handle (run --detach prints one)"));
  Collection collection{session, traits, pasted, waitSeconds, true, std::chrono::microseconds(kStartGrace),
                        cancel,  start,  MarkerScanner(token), OscScanner(), ParkedSearch(), std::string(), {},
                        start,   token,  options};
  collection.options.keepRunning = true;
  collection.resumed = true;
  collection.interruptWanted = interrupt;
  return collection.collect(Clock::now() + milliseconds(std::max(0LL, durationMillis(waitSeconds))));
}

}  // namespace kor
