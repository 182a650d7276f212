// The collection of one typed frame: reads the session's output until the frame's end shows,
// the time limit passes or the run is called off, and interrupts the command where the run asks.
#include "run/RunCollection.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "base/Durations.h"
#include "base/StatusRecord.h"
#include "client/Waits.h"
#include "run/MarkerFrame.h"
#include "run/OscFrame.h"
#include "run/PasteMode.h"
#include "run/TerminalHolder.h"

namespace kor {

RunOutcome endedOutcome(RunEnd end, Error error) {
  RunOutcome outcome;
  outcome.end = end;
  outcome.error = std::move(error);
  return outcome;
}

RunOutcome failedOutcome(Error error) { return endedOutcome(RunEnd::kFailed, std::move(error)); }

std::string secondsShown(double value) { return secondsText(value, 1) + "s"; }

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr useconds_t kCollectSleep = 80000;
const auto kStartSilence = milliseconds(400);
const auto kProgressEvery = milliseconds(2000);
// How long the output stays quiet after an interrupt before the shell is asked whether it has
// the terminal again, and how often that is looked at.
const auto kInterruptQuiet = milliseconds(500);
const auto kInterruptLook = milliseconds(250);
// An interrupt can be lost (typed in the instant the shell hands the terminal to the command):
// while the command goes on it is sent again after this long, up to kInterruptTries times.
const auto kInterruptAgain = milliseconds(1000);
constexpr int kInterruptTries = 3;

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
  Collection(SessionClient& session, const FrameWatch& watch)
      : session(session),
        traits(watch.traits),
        pasteOk(watch.pasteOk),
        timeoutSeconds(watch.timeoutSeconds),
        marksBefore(watch.marksBefore),
        startGrace(watch.startGrace),
        cancel(watch.cancel),
        cursor(watch.startCursor),
        marker(watch.token),
        startCursor(watch.startCursor),
        token(watch.token),
        options(watch.options),
        resumed(watch.resumed),
        interruptWanted(watch.interrupt) {}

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

  bool frameStarted() const { return traits.oscMarks ? osc.started : marker.started(); }

  // What the command printed after the frame started, for a run that gives up.
  RunOutcome partial(RunEnd end, Error error) const {
    RunOutcome outcome = endedOutcome(end, std::move(error));
    if (traits.oscMarks) {
      if (osc.haveC) outcome.output = cleanCapture(accumulated.substr(osc.outFrom));
    } else if (marker.started()) {
      outcome.output = accumulated.substr(marker.outStart);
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
    return endedOutcome(RunEnd::kNoMarks,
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
  std::string notStarted() const {
    const bool begun = frameStarted();
    return begun ? "" : "; the command was typed but has not started, and may still run when the shell reads it";
  }

  RunOutcome timedOut() {
    if (options.keepRunning) return leftRunning();
    if (!pasteOk) {
      if (noMarks()) return reportNoMarks("");
      if (!notStarted().empty())
        return partial(RunEnd::kTimedOut, makeError(ErrorKind::kTimedOut, "run timed out after " +
                                                                              secondsShown(timeoutSeconds) +
                                                                              "; no interrupt sent" + notStarted()));
      return partial(RunEnd::kTimedOut,
                     makeError(ErrorKind::kTimedOut, "run timed out after " + secondsShown(timeoutSeconds) +
                                                         "; no interrupt sent (the command may still be running)"));
    }
    const bool isParked = parked.scan(accumulated);
    interruptShell(session, notes);
    if (noMarks()) return reportNoMarks("; interrupt sent");
    if (isParked)
      return partial(RunEnd::kTimedOut,
                     makeError(ErrorKind::kTimedOut, "no end marker after " + secondsShown(timeoutSeconds) +
                                                         "; the shell looks parked on a continuation prompt "
                                                         "(malformed body?); interrupt sent"));
    return partial(RunEnd::kTimedOut, makeError(ErrorKind::kTimedOut, "run timed out after " + secondsShown(timeoutSeconds) +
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
          if (Error error = sendInterrupt(); !error.ok()) return failedOutcome(error);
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
      if (!read.ok()) return failedOutcome(read);
      if (gap)
        return failedOutcome(makeError(ErrorKind::kFailed,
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
        if (Error error = sendInterrupt(); !error.ok()) return failedOutcome(error);
      }
      // The interrupt waits until the shell has taken the frame in and started it: one typed
      // while the shell still reads the frame would be read as input, or flush the frame unseen.
      if (interruptWanted && (frameStarted() || Clock::now() - sendTime >= kStartGrace)) {
        if (Error error = sendInterrupt(); !error.ok()) return failedOutcome(error);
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
      else pauseWhileStreaming(accumulated.size() - before);
    }
  }
};

}  // namespace

RunOutcome collectFrame(SessionClient& session, const FrameWatch& watch, Clock::time_point until) {
  Collection collection(session, watch);
  return collection.collect(until);
}

}  // namespace kor
