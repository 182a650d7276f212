// The loop that drives a run's state machine (RunMachine): it asks the session what the machine
// asks for (a settle, the typing, a read, a status), feeds the answers in, and builds the outcome
// once the machine is done. The frame's output is read once, by the shell event reader, whose
// events say where the command's output begins and ends.
#include "run/RunCommand.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include "base/Durations.h"
#include "client/Waits.h"
#include "run/RemoteLogin.h"
#include "run/RunLock.h"
#include "run/RunMachine.h"
#include "run/ShellFlavour.h"
#include "run/TerminalHolder.h"
#include "shells/ShellRow.h"
#include "text/CommandOutput.h"
#include "text/RunRecords.h"
#include "text/ShellEvents.h"
#include "text/Strip.h"

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long long kRecentBytes = 8192;
const auto kSettleLimit = milliseconds(2000);
constexpr int kSettleQuietMs = 60;
const auto kProgressEvery = milliseconds(2000);
constexpr useconds_t kSettleSleep = 20000;

RunOutcome endedOutcome(RunEnd end, Error error) {
  RunOutcome outcome;
  outcome.end = end;
  outcome.error = std::move(error);
  return outcome;
}

RunOutcome failedOutcome(Error error) { return endedOutcome(RunEnd::kFailed, std::move(error)); }

std::string secondsShown(double value) { return secondsText(value, 1) + "s"; }

// The run's clock: the steady clock, or the caller's.
struct RunClockSource {
  std::function<Clock::time_point()> now;
  std::function<void(Clock::time_point)> sleepUntil;
};

RunClockSource clockOf(const RunOptions& options) {
  RunClockSource clock;
  clock.now = options.now ? options.now : [] { return Clock::now(); };
  clock.sleepUntil = options.sleepUntil ? options.sleepUntil : [](Clock::time_point until) {
    const auto left = until - Clock::now();
    if (left > Clock::duration::zero())
      usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
  };
  return clock;
}

// What a settle found: where the output stands, the status record, and what the newest output
// says about the shell.
struct Settled {
  Error error;
  bool headKnown = false;
  long long cursor = 0;  // the next cursor after the last successful read
  SessionStatus status;
  std::string recent;    // the newest output (up to 8 KiB)
  bool ok() const { return error.ok() && headKnown; }
};

// The settle in one exchange, where the daemon knows when output last arrived: it answers
// once the output has been quiet for a while, or at once when the shell is at its marked prompt.
Settled settleInDaemon(SessionClient& session, const CancelToken* cancel) {
  Settled result;
  WaitQuiet request;
  request.quietMs = static_cast<uint32_t>(kSettleQuietMs);
  request.waitMs = static_cast<uint32_t>(kSettleLimit.count());
  request.tailMax = static_cast<uint32_t>(kRecentBytes);
  request.flags = kQuietOrPrompt;
  QuietAnswer reply;
  result.error = session.waitQuiet(request, reply, cancel);
  if (!result.error.ok()) return result;
  result.status = std::move(reply.status);
  if (result.status.headCursor < 0) return result;
  result.headKnown = true;
  result.cursor = reply.tailCursor + static_cast<long long>(reply.tail.size());
  result.recent = std::move(reply.tail);
  return result;
}

// Re-reads the last 8 KiB of output until it has been quiet for a while (at most 2 s), where
// the daemon does not serve quiet waits.
Settled settleByReading(SessionClient& session, const CancelToken* cancel, const RunClockSource& clock) {
  Settled result;
  result.error = session.status(result.status);
  if (!result.error.ok()) return result;
  const long long head = result.status.headCursor;
  if (head < 0) return result;
  result.headKnown = true;
  long long cursor = head >= kRecentBytes ? head - kRecentBytes : 0;
  const auto hardLimit = clock.now() + kSettleLimit;
  auto lastChange = clock.now();
  OutputChunk chunk;
  for (bool first = true;; first = false) {
    result.error = readChunk(session, cursor, 0, chunk);
    if (!result.error.ok()) break;
    result.recent += chunk.data;
    const auto t = clock.now();
    if (!first && chunk.nextCursor != cursor) lastChange = t;
    cursor = chunk.nextCursor;
    if (t - lastChange >= milliseconds(kSettleQuietMs) || t >= hardLimit) break;
    if (cancelRequested(cancel)) {
      result.error = makeError(ErrorKind::kCancelled, "cancelled", session.name());
      break;
    }
    clock.sleepUntil(t + std::chrono::microseconds(kSettleSleep));
  }
  if (result.recent.size() > static_cast<size_t>(kRecentBytes))
    result.recent.erase(0, result.recent.size() - static_cast<size_t>(kRecentBytes));
  result.cursor = cursor;
  return result;
}

Settled settle(SessionClient& session, const CancelToken* cancel, const RunClockSource& clock) {
  return session.servesQuietWait() ? settleInDaemon(session, cancel) : settleByReading(session, cancel, clock);
}

// The row of the shell that reads what is typed now: the program in the terminal's foreground.
const ShellRow& rowOf(const SessionStatus& status) {
  const ShellRow* row = status.foreground.empty() ? nullptr : shellRowFor(status.foreground);
  return row ? *row : unknownShellRow();
}

// The frame's output as it arrives, read once by the shell event reader.
struct Collected {
  long long start = 0;   // the cursor of bytes[0]
  long long cursor = 0;  // where the next read goes on
  std::string bytes;
  ShellEventReader reader;
  std::vector<ShellEvent> events;

  void restart(long long at, const FrameKind& kind) {
    start = cursor = at;
    bytes.clear();
    reader = ShellEventReader(at);
    if (kind.kind == FrameKind::kMarkerLines) reader.watchMarker(kind.token);
  }
  void take(const char* data, size_t length, const FrameKind& kind, FrameFacts& facts) {
    bytes.append(data, length);
    events.clear();
    reader.feed(data, length, events);
    for (const ShellEvent& event : events) noteFrameEvent(facts, kind, event);
  }
  // bytes[from, to) by cursor, clamped to what was read.
  std::string between(long long from, long long to) const {
    const long long lo = std::max(from, start) - start;
    const long long hi = std::min<long long>(to < 0 ? start + static_cast<long long>(bytes.size()) : to,
                                             start + static_cast<long long>(bytes.size())) - start;
    return hi > lo ? bytes.substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)) : std::string();
  }
};

// A run's driver: the machine, what the session answered, what was typed.
struct Driver {
  Driver(SessionClient& session, const std::string& cmd, Framing framing, double timeoutSeconds,
         const CancelToken* cancel, const RunOptions& options)
      : session(session), cmd(cmd), framing(framing), timeoutSeconds(timeoutSeconds), cancel(cancel),
        options(options), clock(clockOf(options)) {}

  SessionClient& session;
  const std::string cmd;
  const Framing framing;
  const double timeoutSeconds;
  const CancelToken* cancel;
  const RunOptions options;
  const RunClockSource clock;

  ShellTraits traits;
  bool traitsKnown = false;
  std::vector<Error> notes;
  Settled settled;
  bool settledUnused = false;  // a settle done before the machine started, still to be used
  std::string token;
  Collected out;
  RunMachine machine;
  Error failure;              // the call that failed, for kFailed
  long long interruptedAt = -1;  // the cursor where the run's first interrupt went in
  bool noMarks = false;          // osc133 framing on a shell that shows no marks
  bool sessionEnded = false;
  Clock::time_point collectingSince;

  // ---- the frame

  // What a frame of korctl's own carries for cmd: cmd, or its encoded form when it holds bytes the
  // terminal or a line editor would act on. A command that begins with a dash would be taken for
  // an option of the frame's `eval`: a space before it keeps it the command it is.
  std::string frameBody(const ShellRow& row) const {
    std::string body = holdsTerminalControls(cmd) ? row.encoded(cmd) : cmd;
    if (!body.empty() && body[0] == '-') body.insert(0, " ");
    return body;
  }

  // Builds the frame from the newest settle and records its kind in the machine's plan; an error
  // when there is none to type.
  Error buildFrame(std::string& frame) {
    const ShellRow& row = rowOf(settled.status);
    const ShellReadiness readiness = readinessOf(settled.recent, traits.setupAnswered);
    RunPlan& plan = machine.plan;
    token = makeRunToken();
    if (framing != kFramingMark && readiness.hooks && row.marksStart) {
      plan.frame = FrameKind{FrameKind::kHooks, readiness.promptId, token};
      plan.pasted = row.pastes && readiness.paste == 1;
      plan.mayPark = !row.acceptRefusesIncomplete;
      // A prompt that says "oneline" shows something before each line of a pasted command (a
      // PS0 of the user's): a command of several lines goes encoded, on one line.
      const bool oneLine = readiness.oneLine && cmd.find('\n') != std::string::npos;
      const bool asIs = typesAsIs(cmd, plan.pasted) && !oneLine && (row.asIsLimit == 0 || cmd.size() <= row.asIsLimit);
      const std::string line = asIs ? cmd : row.encoded(cmd);
      frame = typedAsIs(line, plan.pasted, row.acceptKey);
      // An encoded command that goes in pieces ahead of its line (tcsh's long ones): each piece
      // is a command at a prompt of its own, and the command's line comes at the last.
      if (!plan.pasted)
        for (size_t n = std::count(line.begin(), line.end(), '\r'); n > 0; --n)
          plan.frame.promptId = nextMarkId(plan.frame.promptId);
      plan.interruptOnTimeout = true;
    } else {
      const bool osc = framing == kFramingOsc133 || traits.oscMarks;
      if (osc && !traits.oscMarks && !readiness.marks) {
        noMarks = true;
        return makeError(ErrorKind::kFailed,
                         "the shell of session '" + session.name() +
                             "' shows no OSC 133 marks; nothing was typed (the shell needs an OSC 133 integration, "
                             "or use --framing mark)",
                         session.name());
      }
      if (!(osc ? bool(row.oscFrame) : bool(row.markerFrame)))
        return makeError(ErrorKind::kFailed,
                         "run has no " + std::string(osc ? "OSC 133" : "marker") + " frame for " + row.name +
                             " (session '" + session.name() + "'); nothing was typed",
                         session.name());
      plan.pasted = framing != kFramingMark && traits.pasteCapable && readiness.paste != 0;
      const std::string body = frameBody(row);
      if (plan.pasted && body.find("\x1b[201~") != std::string::npos) plan.pasted = false;
      if (osc) {
        plan.frame = FrameKind{FrameKind::kOscMarks, "", token};
        frame = row.oscFrame(body, token, plan.pasted);
      } else {
        // A prompt korctl's marks drew (dash's) names the shell whose next prompt cuts the frame short.
        plan.frame = FrameKind{FrameKind::kMarkerLines, readiness.promptId, token};
        frame = row.markerFrame(body, token, plan.pasted, statusReference(traits));
      }
      // A typed frame is left alone at the limit: an interrupt flushes what the shell has not
      // read yet, and a shell without marks never shows where such a frame ended.
      plan.interruptOnTimeout = plan.pasted;
    }
    plan.frameBytes = frame.size();
    return Error{};
  }

  // ---- the machine's actions

  RunInput doSettle(const RunAction& action) {
    if (action.afterOutput) awaitOutput(action.until);
    else if (action.until > clock.now()) clock.sleepUntil(action.until);
    if (!settledUnused) settled = settle(session, cancel, clock);
    settledUnused = false;
    RunInput input;
    if (cancelRequested(cancel)) return RunInput{RunInput::kCancel};
    if (!settled.ok()) {
      // Without a known head (or with a failed read) collection would start in old history, and
      // an earlier command's result could be taken for this one's: give up before typing.
      failure = settled.error.ok() ? makeError(ErrorKind::kStopped, "", session.name()) : settled.error;
      return RunInput{RunInput::kFailed};
    }
    input.kind = RunInput::kSettled;
    const TerminalHolder holder = terminalHolder(settled.status);
    input.otherProgram = holder.other();
    input.holderGroup = holder.group;
    input.ready = !readinessOf(settled.recent, traits.setupAnswered).busy;
    return input;
  }

  // Waits until output comes after the newest settle (the shell did something), or until.
  void awaitOutput(Clock::time_point until) {
    if (!session.waitsInDaemon()) {
      clock.sleepUntil(std::min(until, clock.now() + milliseconds(100)));
      return;
    }
    ChunkSink sink;
    sink.header = [](const CursorReplyHeader&) { return true; };
    sink.bytes = [](const char*, size_t) { return true; };
    const auto now = clock.now();
    if (until > now) (void)session.read(settled.cursor, waitMillis(until - now), sink, cancel);
  }

  RunInput doType() {
    std::string frame;
    if (Error error = buildFrame(frame); !error.ok()) {
      failure = error;
      return RunInput{RunInput::kFailed};
    }
    RunStart run;
    run.token = token;
    run.kind = kindLetter();
    run.pasted = machine.plan.pasted;
    run.promptId = machine.plan.frame.promptId;
    run.source = inputSource().empty() ? std::string("run") : inputSource();
    run.command = cmd;
    run.frame = std::move(frame);
    long long typedAt = -1;
    if (Error error = session.startRun(run, typedAt); !error.ok()) {
      failure = error;
      return RunInput{RunInput::kFailed};
    }
    // Where the daemon keeps runs it says where the frame went in; else the settle's head.
    out.restart(typedAt >= 0 ? typedAt : settled.cursor, machine.plan.frame);
    if (options.typed) options.typed(handle());
    return RunInput{RunInput::kTyped};
  }

  RunInput doRead(Clock::time_point until) {
    bool gap = false;
    ChunkSink sink;
    sink.header = [this, &gap](const CursorReplyHeader& header) {
      out.cursor = header.nextCursor;
      gap = header.gap;
      sessionEnded = header.ended;
      return true;
    };
    sink.bytes = [this, &gap](const char* data, size_t length) {
      if (!gap) out.take(data, length, machine.plan.frame, machine.facts);  // a gap discards the result anyway
      return true;
    };
    if (options.progress) until = std::min(until, clock.now() + kProgressEvery);
    const auto now = clock.now();
    const size_t before = out.bytes.size();
    const long long at = out.cursor;
    const Error read = session.read(at, until > now ? waitMillis(until - now) : 0, sink, cancel);
    if (cancelRequested(cancel)) return RunInput{RunInput::kCancel};
    if (!read.ok()) {
      failure = read;
      return RunInput{RunInput::kFailed};
    }
    if (gap) {
      failure = makeError(ErrorKind::kFailed,
                          "output outran the session buffer; result discarded (read it with `korctl read` or "
                          "raise the session's scrollback)",
                          session.name());
      return RunInput{RunInput::kFailed};
    }
    const size_t arrived = out.bytes.size() - before;
    if (options.progress)
      options.progress(std::chrono::duration<double>(clock.now() - collectingSince).count(), outputSoFar());
    if (sessionEnded) return RunInput{RunInput::kEnded};
    RunInput input;
    input.kind = RunInput::kOutput;
    input.newOutput = arrived > 0;
    // Where reads do not wait in the daemon, the loop paces itself.
    if (!session.waitsInDaemon() && arrived == 0 && until > clock.now())
      clock.sleepUntil(std::min(until, clock.now() + milliseconds(80)));
    else if (session.waitsInDaemon())
      pauseWhileStreaming(arrived);
    return input;
  }

  RunInput doAskStatus() {
    SessionStatus status;
    if (Error error = session.status(status); !error.ok()) {
      notes.push_back(error);
      return RunInput{RunInput::kStatus};
    }
    RunInput input;
    input.kind = RunInput::kStatus;
    if (status.ended) return RunInput{RunInput::kEnded};
    input.commandHasTerminal = terminalHolder(status).other();
    input.shellHasTerminal = atPrompt(status) || shellHasTerminal(status);
    return input;
  }

  // ---- the outcome

  // What the command printed: its output between its start and end, cleaned of the noise around
  // it where the shell's marks delimit it; a marker frame's lines delimit it exactly.
  // firstCursor, when given, gets the cursor of the first byte returned.
  std::string outputBetween(long long from, long long to, long long* firstCursor = nullptr) const {
    const std::string raw = out.between(from, to);
    size_t start = 0, end = raw.size();
    if (machine.plan.frame.kind != FrameKind::kMarkerLines) captureBounds(raw, 0, raw.size(), start, end);
    if (firstCursor) *firstCursor = std::max(from, out.start) + static_cast<long long>(start);
    return raw.substr(start, end - start);
  }

  std::string outputSoFar() const {
    const FrameFacts& facts = machine.facts;
    if (!facts.started) return "";
    return outputBetween(facts.outputFrom, facts.ended ? facts.outputTo : -1);
  }

  char kindLetter() const {
    return machine.plan.frame.kind == FrameKind::kHooks ? 'h' : machine.plan.frame.kind == FrameKind::kOscMarks ? 'o' : 'm';
  }

  std::string handle() const {
    RunRecord run;
    run.typedCursor = out.start;
    run.kind = kindLetter();
    run.pasted = machine.plan.pasted;
    run.token = token;
    run.promptId = machine.plan.frame.promptId;
    return runHandle(run);
  }

  // The interrupt for the command. Where the daemon keeps runs and the command runs, the daemon
  // types it only if the command still runs when it gets there (it may have ended meanwhile); a
  // frame that has not started (a continuation prompt) gets it typed.
  void sendInterrupt() {
    const FrameFacts& facts = machine.facts;
    if (session.keepsRuns() && facts.started && !facts.ended) {
      const Error error = session.interruptRun(token);
      if (error.kind == ErrorKind::kRefused) notes.push_back(makeError(ErrorKind::kCancelled, "no interrupt sent: " + error.text, session.name()));
      else if (!error.ok()) notes.push_back(error);
      return;
    }
    if (Error error = session.input("\x03"); !error.ok()) notes.push_back(error);
  }

  // What the command printed before the run gave up: up to where the run interrupted it (what
  // follows is the shell's answer to the interrupt).
  RunOutcome partial(RunEnd end, Error error) const {
    RunOutcome outcome = endedOutcome(end, std::move(error));
    const FrameFacts& facts = machine.facts;
    if (facts.started) {
      long long to = facts.ended ? facts.outputTo : -1;
      if (interruptedAt >= 0 && (to < 0 || interruptedAt < to)) to = interruptedAt;
      long long first = -1;
      outcome.output = outputBetween(facts.outputFrom, to, &first);
      if (!outcome.output.empty()) outcome.outputCursor = first;
    }
    return outcome;
  }

  // A frame typed but not yet read by the shell (the terminal's input waits behind something
  // that ignores the interrupt) runs whenever the shell reads it: said plainly.
  std::string notStarted() const {
    return machine.facts.started ? ""
                                 : "; the command was typed but has not started, and may still run when the shell reads it";
  }

  // The session's shell ended after the command's end showed (the command exited it): said.
  void noteEnded(RunOutcome& outcome) {
    if (!sessionEnded) return;
    SessionStatus status;
    (void)session.status(status);
    markEnded(outcome, status);
  }

  // The outcome of a run during which the session's shell ended: said, in a note and in fields.
  void markEnded(RunOutcome& outcome, const SessionStatus& status) const {
    outcome.sessionEnded = true;
    outcome.endedReason = endedReasonText(status);
    outcome.notes.push_back(makeError(ErrorKind::kEnded,
                                      "session '" + session.name() + "' ended during the run: " + outcome.endedReason,
                                      session.name()));
  }

  RunOutcome ran() {
    const FrameFacts& facts = machine.facts;
    RunOutcome outcome;
    outcome.end = RunEnd::kRan;
    if (!facts.ended) {
      // Interrupted as asked, and its end did not show: it ended as interrupted commands do. Its
      // output ends with its last whole line (what follows is the shell's prompt).
      if (facts.started) outcome.output = outputBetween(facts.outputFrom, -1, &outcome.outputCursor);
      outcome.output.resize(outcome.output.rfind('\n') + 1);  // npos + 1: nothing
      outcome.exitStatus = kRunCancelled;
      outcome.notes.push_back(makeError(ErrorKind::kCancelled,
                                        "the command was interrupted and its end did not show (the shell dropped "
                                        "it); its exit status is taken as 130",
                                        session.name()));
      return outcome;
    }
    outcome.exitStatus = facts.exitStatus;
    outcome.outputCursor = facts.outputFrom;
    if (machine.plan.frame.kind == FrameKind::kHooks && !facts.started && facts.outputFrom >= facts.outputTo) {
      // The shell ended the line without starting a command (tcsh on a syntax error marks no
      // start): its message follows the typed line's echo.
      outcome.output = afterEcho();
    } else if (machine.plan.frame.kind == FrameKind::kMarkerLines) {
      outcome.output = out.between(facts.outputFrom, facts.outputTo);
    } else {
      size_t from, to;
      const size_t lo = static_cast<size_t>(std::max(facts.outputFrom, out.start) - out.start);
      const size_t hi = static_cast<size_t>(std::max(facts.outputTo, out.start) - out.start);
      captureBounds(out.bytes, lo, std::min(hi, out.bytes.size()), from, to);
      outcome.outputCursor = out.start + static_cast<long long>(from);
      outcome.output = out.bytes.substr(from, to - from);
    }
    if (facts.cutShort) {
      if (outcome.exitStatus < 0) outcome.exitStatus = kRunCancelled;
      outcome.notes.push_back(makeError(ErrorKind::kCancelled,
                                        "the command was interrupted before its frame ended (not by this run); its "
                                        "exit status is the shell's",
                                        session.name()));
    }
    return outcome;
  }

  // The shell refused the line (a syntax error) and kept it in its editor, now cleared: its
  // message (the lines after the typed line's echo) and its status.
  RunOutcome rejected() const {
    RunOutcome outcome;
    outcome.end = RunEnd::kRan;
    outcome.exitStatus = machine.facts.exitStatus;
    outcome.output = afterEcho();
    return outcome;
  }

  // What the shell wrote between the typed line's echo and the end of the frame.
  std::string afterEcho() const {
    const std::string shown = out.between(out.start, machine.facts.outputTo);
    const size_t echoEnd = shown.find('\n');
    return echoEnd == std::string::npos ? "" : cleanCapture(shown.substr(echoEnd + 1));
  }

  // The shell ended before the frame did (the command exited it, or it died): what the command
  // printed, with the shell's exit status (128 + the signal that killed it) as the run's.
  RunOutcome shellEnded() {
    SessionStatus status;
    (void)session.status(status);
    RunOutcome outcome = partial(RunEnd::kRan, Error());
    outcome.exitStatus = 1;
    if (status.exitStatus) outcome.exitStatus = *status.exitStatus;
    else if (status.exitSignal) outcome.exitStatus = 128 + *status.exitSignal;
    markEnded(outcome, status);
    return outcome;
  }

  RunOutcome timedOut() const {
    const std::string limit = secondsShown(timeoutSeconds);
    if (machine.interrupted == InterruptReason::kNone)
      return partial(RunEnd::kTimedOut,
                     makeError(ErrorKind::kTimedOut,
                               "run timed out after " + limit + "; no interrupt sent" +
                                   (notStarted().empty() ? " (the command may still be running)" : notStarted())));
    std::string text = "run timed out after " + limit + "; interrupt sent" + notStarted();
    if (machine.gaveUpWaiting && machine.facts.started) text += " (the command may still be running)";
    return partial(RunEnd::kTimedOut, makeError(ErrorKind::kTimedOut, text));
  }

  RunOutcome untyped(RunEnd end, const std::string& text) const {
    return endedOutcome(end, makeError(end == RunEnd::kCancelled ? ErrorKind::kCancelled : ErrorKind::kTimedOut, text));
  }

  RunOutcome outcomeOf() {
    switch (machine.ending) {
      case RunEnding::kRan:
      case RunEnding::kCutShort: {
        RunOutcome outcome = ran();
        noteEnded(outcome);
        if (machine.plan.interruptWanted && machine.interrupts == 0)
          outcome.notes.push_back(makeError(ErrorKind::kCancelled, "run " + token + " has ended; no interrupt sent",
                                            session.name()));
        return outcome;
      }
      case RunEnding::kRejected:
        return rejected();
      case RunEnding::kShellEnded:
        return shellEnded();
      case RunEnding::kLeftRunning: {
        RunOutcome outcome = partial(RunEnd::kRunning, Error());
        outcome.handle = handle();
        return outcome;
      }
      case RunEnding::kTimedOutUntyped:
        return untyped(RunEnd::kTimedOut, "run timed out after " + secondsShown(timeoutSeconds) +
                                              " before the command could be typed; nothing was typed");
      case RunEnding::kBusyUntyped:
        return untyped(RunEnd::kTimedOut, "run timed out after " + secondsShown(timeoutSeconds) +
                                              " waiting for the shell of session '" + session.name() +
                                              "' to finish an earlier command; nothing was typed");
      case RunEnding::kOtherProgram: {
        const TerminalHolder holder = terminalHolder(settled.status);
        RunOutcome outcome = endedOutcome(
            RunEnd::kOtherProgram,
            makeError(ErrorKind::kFailed,
                      (holder.program.empty() ? std::string("another program") : holder.program) +
                          " has the terminal of session '" + session.name() + "', not its shell; nothing was typed",
                      session.name()));
        outcome.foreground = holder.program;
        return outcome;
      }
      case RunEnding::kCancelledUntyped:
        return untyped(RunEnd::kCancelled, "run cancelled; nothing was typed");
      case RunEnding::kTimedOut:
        return timedOut();
      case RunEnding::kParked:
        return partial(RunEnd::kParked, makeError(ErrorKind::kFailed,
                                                  "command looks incomplete (shell parked on a continuation prompt); "
                                                  "aborted with an interrupt"));
      case RunEnding::kCancelled:
        return partial(RunEnd::kCancelled, makeError(ErrorKind::kCancelled, "run cancelled; interrupt sent" + notStarted()));
      case RunEnding::kFailed:
      case RunEnding::kNone:
        break;
    }
    if (noMarks) return endedOutcome(RunEnd::kNoMarks, failure);
    return failedOutcome(failure.ok() ? makeError(ErrorKind::kFailed, "run failed", session.name()) : failure);
  }

  // ---- the loop

  RunOutcome drive(const RunPlan& plan) {
    RunAction action;
    machine = startRun(plan, clock.now(), action);
    collectingSince = clock.now();
    bool cancelFed = false;
    for (;;) {
      RunInput input;
      switch (action.kind) {
        case RunAction::kSettle:
          input = doSettle(action);
          break;
        case RunAction::kType:
          input = doType();
          collectingSince = clock.now();
          break;
        case RunAction::kInterrupt:
          if (interruptedAt < 0) interruptedAt = out.cursor;
          sendInterrupt();
          input = doRead(action.until);
          break;
        case RunAction::kClearLine:
          if (Error error = session.input("\x03"); !error.ok()) notes.push_back(error);
          input = doRead(clock.now());
          break;
        case RunAction::kRead:
          input = doRead(action.until);
          break;
        case RunAction::kAskStatus:
          input = doAskStatus();
          break;
        case RunAction::kFinish: {
          RunOutcome outcome = outcomeOf();
          outcome.typed = machine.state == RunState::kDone && machine.typedAt != Clock::time_point();
          outcome.cursor = outcome.typed ? out.cursor : -1;
          outcome.notes.insert(outcome.notes.begin(), notes.begin(), notes.end());
          return outcome;
        }
      }
      if (input.kind == RunInput::kCancel) cancelFed = true;
      action = stepRun(machine, input, clock.now());
      if (!cancelFed && cancelRequested(cancel) && action.kind != RunAction::kFinish) {
        cancelFed = true;
        action = stepRun(machine, RunInput{RunInput::kCancel}, clock.now());
      }
    }
  }
};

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
  Driver driver(session, cmd, framing, timeoutSeconds, cancel, options);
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
  Driver driver(session, cmd, framing, timeoutSeconds, cancel, options);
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
  Driver driver(session, "", kFramingAuto, waitSeconds, cancel, options);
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
