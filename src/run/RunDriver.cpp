// A run's driver: it asks the session what the machine asks for (a settle, the typing, a read,
// a status), feeds the answers in, and once the machine is done hands over to the outcome
// (RunOutcomes.cpp). The frame's output is read once, by the shell event reader, whose events
// say where the command's output begins and ends.
#include "run/RunDriver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/Durations.h"
#include "client/Waits.h"
#include "run/TerminalHolder.h"
#include "shells/ShellRow.h"

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long long kRecentBytes = 8192;
const auto kSettleLimit = milliseconds(2000);
constexpr int kSettleQuietMs = 60;
const auto kProgressEvery = milliseconds(2000);
constexpr useconds_t kSettleSleep = 20000;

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

}  // namespace

RunOutcome endedOutcome(RunEnd end, Error error) {
  RunOutcome outcome;
  outcome.end = end;
  outcome.error = std::move(error);
  return outcome;
}

RunOutcome failedOutcome(Error error) { return endedOutcome(RunEnd::kFailed, std::move(error)); }

std::string secondsShown(double value) { return secondsText(value, 1) + "s"; }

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

Settled settle(SessionClient& session, const CancelToken* cancel, const RunClockSource& clock) {
  return session.servesQuietWait() ? settleInDaemon(session, cancel) : settleByReading(session, cancel, clock);
}

const ShellRow& rowOf(const SessionStatus& status) {
  const ShellRow* row = status.foreground.empty() ? nullptr : shellRowFor(status.foreground);
  return row ? *row : unknownShellRow();
}

// What a frame of korctl's own carries for cmd: cmd, or its encoded form when it holds bytes the
// terminal or a line editor would act on. A command that begins with a dash would be taken for
// an option of the frame's `eval`: a space before it keeps it the command it is.
std::string RunDriver::frameBody(const ShellRow& row) const {
  std::string body = holdsTerminalControls(cmd) ? row.encoded(cmd) : cmd;
  if (!body.empty() && body[0] == '-') body.insert(0, " ");
  return body;
}

// Builds the frame from the newest settle and records its kind in the machine's plan; an error
// when there is none to type.
Error RunDriver::buildFrame(std::string& frame) {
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

RunInput RunDriver::doSettle(const RunAction& action) {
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
  const ShellReadiness readiness = readinessOf(settled.recent, traits.setupAnswered);
  input.ready = !readiness.busy;
  // (A shell that has never switched paste, as the daemon saw all its output, has no editor
  // that does.)
  input.promptDrawing = readiness.hooks && rowOf(settled.status).pastes && settled.status.paste.has_value() &&
                        !readiness.pasteSinceEnd;
  input.editorHasTerminal = settled.status.icanon == false;
  input.quietMs = settled.status.quietMs;
  return input;
}

// Waits until output comes after the newest settle (the shell did something), or until.
void RunDriver::awaitOutput(Clock::time_point until) {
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

RunInput RunDriver::doType() {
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

RunInput RunDriver::doRead(Clock::time_point until) {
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

RunInput RunDriver::doAskStatus() {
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

// The interrupt for the command. Where the daemon keeps runs and the command runs, the daemon
// types it only if the command still runs when it gets there (it may have ended meanwhile); a
// frame that has not started (a continuation prompt) gets it typed.
void RunDriver::sendInterrupt() {
  const FrameFacts& facts = machine.facts;
  if (session.keepsRuns() && facts.started && !facts.ended) {
    const Error error = session.interruptRun(token);
    if (error.kind == ErrorKind::kRefused) notes.push_back(makeError(ErrorKind::kCancelled, "no interrupt sent: " + error.text, session.name()));
    else if (!error.ok()) notes.push_back(error);
    return;
  }
  if (Error error = session.input("\x03"); !error.ok()) notes.push_back(error);
}

RunOutcome RunDriver::drive(const RunPlan& plan) {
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
}  // namespace kor
