// The outcome a run's driver builds once its machine is done: what the command printed, cut
// out of the frame's output by the shell's events, its exit status, and what to say when the
// run did not run to its end.
#include "run/RunDriver.h"

#include <algorithm>
#include <utility>

#include "run/TerminalHolder.h"
#include "shells/ShellRow.h"
#include "text/CommandOutput.h"
#include "text/RunRecords.h"

namespace kor {

// What the command printed: its output between its start and end, cleaned of the noise around
// it where the shell's marks delimit it; a marker frame's lines delimit it exactly.
// firstCursor, when given, gets the cursor of the first byte returned.
std::string RunDriver::outputBetween(long long from, long long to, long long* firstCursor) const {
  const std::string raw = out.between(from, to);
  size_t start = 0, end = raw.size();
  if (machine.plan.frame.kind != FrameKind::kMarkerLines) captureBounds(raw, 0, raw.size(), start, end);
  if (firstCursor) *firstCursor = std::max(from, out.start) + static_cast<long long>(start);
  return raw.substr(start, end - start);
}

std::string RunDriver::outputSoFar() const {
  const FrameFacts& facts = machine.facts;
  if (!facts.started) return "";
  return outputBetween(facts.outputFrom, facts.ended ? facts.outputTo : -1);
}

char RunDriver::kindLetter() const {
  return machine.plan.frame.kind == FrameKind::kHooks ? 'h' : machine.plan.frame.kind == FrameKind::kOscMarks ? 'o' : 'm';
}

std::string RunDriver::handle() const {
  RunRecord run;
  run.typedCursor = out.start;
  run.kind = kindLetter();
  run.pasted = machine.plan.pasted;
  run.token = token;
  run.promptId = machine.plan.frame.promptId;
  return runHandle(run);
}

// What the command printed before the run gave up: up to where the run interrupted it (what
// follows is the shell's answer to the interrupt).
RunOutcome RunDriver::partial(RunEnd end, Error error) const {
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
std::string RunDriver::notStarted() const {
  return machine.facts.started ? ""
                               : "; the command was typed but has not started, and may still run when the shell reads it";
}

// The session's shell ended after the command's end showed (the command exited it): said.
void RunDriver::noteEnded(RunOutcome& outcome) {
  if (!sessionEnded) return;
  SessionStatus status;
  (void)session.status(status);
  markEnded(outcome, status);
}

// The outcome of a run during which the session's shell ended: said, in a note and in fields.
void RunDriver::markEnded(RunOutcome& outcome, const SessionStatus& status) const {
  outcome.sessionEnded = true;
  outcome.endedReason = endedReasonText(status);
  outcome.notes.push_back(makeError(ErrorKind::kEnded,
                                    "session '" + session.name() + "' ended during the run: " + outcome.endedReason,
                                    session.name()));
}

RunOutcome RunDriver::ran() {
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
RunOutcome RunDriver::rejected() const {
  RunOutcome outcome;
  outcome.end = RunEnd::kRan;
  outcome.exitStatus = machine.facts.exitStatus;
  outcome.output = afterEcho();
  return outcome;
}

// What the shell wrote between the typed line's echo and the end of the frame.
std::string RunDriver::afterEcho() const {
  const std::string shown = out.between(out.start, machine.facts.outputTo);
  const size_t echoEnd = shown.find('\n');
  return echoEnd == std::string::npos ? "" : cleanCapture(shown.substr(echoEnd + 1));
}

// The shell ended before the frame did (the command exited it, or it died): what the command
// printed, with the shell's exit status (128 + the signal that killed it) as the run's.
RunOutcome RunDriver::shellEnded() {
  SessionStatus status;
  (void)session.status(status);
  RunOutcome outcome = partial(RunEnd::kRan, Error());
  outcome.exitStatus = 1;
  if (status.exitStatus) outcome.exitStatus = *status.exitStatus;
  else if (status.exitSignal) outcome.exitStatus = 128 + *status.exitSignal;
  markEnded(outcome, status);
  return outcome;
}

RunOutcome RunDriver::timedOut() const {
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

RunOutcome RunDriver::untyped(RunEnd end, const std::string& text) const {
  return endedOutcome(end, makeError(end == RunEnd::kCancelled ? ErrorKind::kCancelled : ErrorKind::kTimedOut, text));
}

RunOutcome RunDriver::outcomeOf() {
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
}  // namespace kor
