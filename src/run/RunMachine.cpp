#include "run/RunMachine.h"

#include <algorithm>

namespace kor {

namespace {

using Time = RunClock::time_point;

RunAction finish(RunMachine& m, RunEnding ending) {
  m.state = RunState::kDone;
  m.ending = ending;
  return RunAction{RunAction::kFinish, Time()};
}

Time startGraceEnd(const RunMachine& m) {
  return m.typedAt + m.plan.times.startGrace +
         std::chrono::duration_cast<RunClock::duration>(m.plan.times.gracePerByte * static_cast<long long>(m.plan.frameBytes));
}

// A pasted marker frame whose start line has not shown: given up once the grace and the silence
// have both passed.
bool waitsForMarkerStart(const RunMachine& m) {
  return m.state == RunState::kTyped && m.plan.pasted && !m.plan.resumed &&
         m.plan.frame.kind == FrameKind::kMarkerLines;
}

Time silenceEnd(const RunMachine& m) {
  return std::max(startGraceEnd(m), m.lastOutput + m.plan.times.startSilence) + std::chrono::milliseconds(1);
}

// When the wait of a kept run, or the limit, ends.
Time waitEnd(const RunMachine& m) { return m.plan.keepRunning ? std::min(m.waitUntil, m.plan.deadline) : m.plan.deadline; }

// After an interrupt, when the shell is asked whether it has the terminal back: a shell with
// korctl's marks says it ends the command with its D mark, so it is given the grace for that;
// one without is asked every little while.
Time lookEnd(const RunMachine& m) {
  if (m.plan.frame.kind == FrameKind::kHooks && m.lookedAt <= m.interruptAt) return m.interruptAt + m.plan.times.interruptGrace;
  return std::max(m.interruptAt, m.lookedAt) + m.plan.times.interruptLook;
}

// The next read waits until the first of the times the machine looks at.
RunAction readUntilNextTimer(const RunMachine& m) {
  Time until = waitEnd(m);
  if (waitsForMarkerStart(m)) until = std::min(until, silenceEnd(m));
  if (m.plan.interruptWanted && m.interrupts == 0 && m.state == RunState::kTyped)
    until = std::min(until, startGraceEnd(m));
  if (m.state == RunState::kInterrupting) until = m.plan.keepRunning ? std::min(until, lookEnd(m)) : lookEnd(m);
  return RunAction{RunAction::kRead, until};
}

RunAction interrupt(RunMachine& m, InterruptReason reason, Time now) {
  if (m.interrupted == InterruptReason::kNone) m.interrupted = reason;
  m.state = RunState::kInterrupting;
  m.interruptAt = now;
  ++m.interrupts;
  RunAction action = readUntilNextTimer(m);
  action.kind = RunAction::kInterrupt;
  return action;
}

// The frame's end has shown (or the shell refused the line). A shell with korctl's marks is
// given a moment to mark its next prompt, unless it has already.
RunAction frameEnded(RunMachine& m, Time now) {
  if (m.facts.rejected) {
    m.state = RunState::kClearing;
    m.endedAt = now;
    return RunAction{RunAction::kClearLine, Time()};
  }
  if (m.plan.frame.kind == FrameKind::kHooks && m.facts.ended && !m.facts.prompted && m.state != RunState::kPrompting) {
    m.state = RunState::kPrompting;
    m.endedAt = now;
    return RunAction{RunAction::kRead, now + m.plan.times.promptAfterEnd};
  }
  return finish(m, m.facts.cutShort ? RunEnding::kCutShort : RunEnding::kRan);
}

// An interrupted run's end, once a shell with korctl's marks has marked its next prompt (or had
// a moment to): the next run then finds the shell reading again, not still taking in the
// interrupt (bash may lose the first byte typed then).
RunAction endAfterPrompt(RunMachine& m, RunEnding ending, Time now) {
  if (m.plan.frame.kind == FrameKind::kHooks && m.facts.ended && !m.facts.prompted) {
    m.state = RunState::kPrompting;
    m.endedAt = now;
    m.endingAfterPrompt = ending;
    return RunAction{RunAction::kRead, now + m.plan.times.promptAfterEnd};
  }
  return finish(m, ending);
}

// How an interrupted run ends, once the command's end showed or the shell is back.
RunAction interruptedEnd(RunMachine& m, Time now) {
  switch (m.interrupted) {
    case InterruptReason::kTimedOut:
      return endAfterPrompt(m, RunEnding::kTimedOut, now);
    case InterruptReason::kParked:
      return endAfterPrompt(m, RunEnding::kParked, now);
    case InterruptReason::kCancelled:
      return endAfterPrompt(m, RunEnding::kCancelled, now);
    case InterruptReason::kAsked:
    case InterruptReason::kNone:
      break;
  }
  return frameEnded(m, now);  // asked for: the command ended as interrupted commands do
}

RunAction stepTyped(RunMachine& m, const RunInput& input, Time now) {
  switch (input.kind) {
    case RunInput::kCancel:
      return interrupt(m, InterruptReason::kCancelled, now);
    case RunInput::kEnded:
      if (!m.facts.ended) return finish(m, RunEnding::kShellEnded);
      return m.facts.rejected ? finish(m, RunEnding::kRejected) : finish(m, m.facts.cutShort ? RunEnding::kCutShort : RunEnding::kRan);
    case RunInput::kFailed:
      return finish(m, RunEnding::kFailed);
    default:
      break;
  }
  if (input.newOutput) m.lastOutput = now;
  // Left running at once (--detach): the handle, even when the command's end already shows (a
  // quick command on a quick shell); it is collected by that handle like any other.
  if (m.facts.ended && !m.facts.rejected && m.plan.keepRunning && !m.plan.resumed && m.plan.waitFor.count() == 0)
    return finish(m, RunEnding::kLeftRunning);
  if (m.facts.ended) return frameEnded(m, now);
  if (m.facts.started) m.state = RunState::kStarted;
  // A pasted frame that left the shell on a continuation prompt (a typed frame's lines each
  // switch paste off and on in a line editor, which says nothing).
  if (m.state == RunState::kTyped && !m.plan.resumed && m.plan.pasted && m.plan.mayPark && m.facts.parked)
    return interrupt(m, InterruptReason::kParked, now);
  if (m.plan.interruptWanted && m.interrupts == 0 && (m.facts.started || now >= startGraceEnd(m)))
    return interrupt(m, InterruptReason::kAsked, now);
  if (now >= waitEnd(m)) {
    if (m.plan.keepRunning) return finish(m, RunEnding::kLeftRunning);
    if (m.plan.interruptOnTimeout) return interrupt(m, InterruptReason::kTimedOut, now);
    return finish(m, RunEnding::kTimedOut);
  }
  if (waitsForMarkerStart(m) && now >= silenceEnd(m)) return interrupt(m, InterruptReason::kParked, now);
  return readUntilNextTimer(m);
}

RunAction stepInterrupting(RunMachine& m, const RunInput& input, Time now) {
  switch (input.kind) {
    case RunInput::kEnded:
      return m.facts.ended ? interruptedEnd(m, now) : finish(m, RunEnding::kShellEnded);
    case RunInput::kFailed:
      return finish(m, RunEnding::kFailed);
    case RunInput::kStatus:
      if (input.shellHasTerminal && !input.commandHasTerminal) {
        // A continuation prompt that has not ended its line for the interrupt has not taken it
        // in: an interrupt that comes as the line editor draws its prompt, before it catches
        // signals, is held until the next key, which it then drops (the next run's first byte).
        // It is sent again, now to the line editor.
        if (m.interrupted == InterruptReason::kParked && m.plan.frame.kind == FrameKind::kHooks && !m.facts.ended &&
            m.interrupts < m.plan.times.interruptTries)
          return interrupt(m, m.interrupted, now);
        return interruptedEnd(m, now);
      }
      if (now < m.interruptAt + m.plan.times.interruptGrace) return readUntilNextTimer(m);
      // The interrupt can be lost (typed in the instant the shell hands the terminal to the
      // command): while the command still holds the terminal it is sent again.
      if (input.commandHasTerminal && m.interrupts < m.plan.times.interruptTries)
        return interrupt(m, m.interrupted, now);
      m.gaveUpWaiting = input.commandHasTerminal;
      return interruptedEnd(m, now);
    default:
      break;
  }
  if (input.newOutput) m.lastOutput = now;
  if (m.facts.ended && !m.facts.rejected) return interruptedEnd(m, now);
  // An interrupt asked for by the caller of a kept run: sent, the wait is over when it is.
  if (m.plan.keepRunning && now >= waitEnd(m)) return finish(m, RunEnding::kLeftRunning);
  if (now >= lookEnd(m)) {
    m.lookedAt = now;
    return RunAction{RunAction::kAskStatus, Time()};
  }
  return readUntilNextTimer(m);
}

}  // namespace

RunMachine startRun(const RunPlan& plan, Time now, RunAction& first) {
  RunMachine m;
  m.plan = plan;
  m.lastOutput = now;
  if (plan.resumed) {
    m.state = RunState::kTyped;
    m.typedAt = now;
    m.waitUntil = now + plan.waitFor;
    first = readUntilNextTimer(m);
    first.until = now;  // a kept run looks at least once, so a wait of 0 still says what is there
    return m;
  }
  m.state = RunState::kSettling;
  first = RunAction{RunAction::kSettle, now};
  return m;
}

RunAction stepRun(RunMachine& m, const RunInput& input, Time now) {
  switch (m.state) {
    case RunState::kSettling:
      switch (input.kind) {
        case RunInput::kCancel:
          return finish(m, RunEnding::kCancelledUntyped);
        case RunInput::kFailed:
          return finish(m, RunEnding::kFailed);
        case RunInput::kEnded:
          return finish(m, RunEnding::kShellEnded);
        case RunInput::kSettled:
          break;
        default:
          return RunAction{RunAction::kSettle, now};
      }
      if (input.otherProgram) {
        if (input.holderGroup != m.holderGroup) {
          m.holderGroup = input.holderGroup;
          m.holderSince = now;
        }
        if (now - m.holderSince >= m.plan.times.holderHeldFor || now >= m.plan.deadline)
          return finish(m, RunEnding::kOtherProgram);
        return RunAction{RunAction::kSettle, now + m.plan.times.holderRecheck};
      }
      m.holderGroup = 0;
      if (now >= m.plan.deadline) return finish(m, input.ready ? RunEnding::kTimedOutUntyped : RunEnding::kBusyUntyped);
      if (!input.ready) return RunAction{RunAction::kSettle, m.plan.deadline, true};
      // What the frame is typed as hangs on the paste switch: not judged before the editor says.
      if (input.promptDrawing && !(input.editorHasTerminal && input.quietMs >= m.plan.times.editorQuiet.count()))
        return RunAction{RunAction::kSettle, std::min(m.plan.deadline, now + m.plan.times.editorRecheck), true};
      m.state = RunState::kTyping;
      return RunAction{RunAction::kType, now};
    case RunState::kTyping:
      if (input.kind == RunInput::kTyped) {
        m.state = RunState::kTyped;
        m.typedAt = m.lastOutput = now;
        m.waitUntil = now + m.plan.waitFor;
        return readUntilNextTimer(m);
      }
      return finish(m, input.kind == RunInput::kCancel ? RunEnding::kCancelledUntyped : RunEnding::kFailed);
    case RunState::kTyped:
    case RunState::kStarted:
      return stepTyped(m, input, now);
    case RunState::kClearing:
      // Cleared, the shell marks its prompt again (fish's cancel): the run ends there, so the
      // next one does not take the shell for busy, or type before that prompt.
      if (input.kind == RunInput::kOutput && m.plan.frame.kind == FrameKind::kHooks && !m.facts.prompted &&
          now < m.endedAt + m.plan.times.promptAfterEnd)
        return RunAction{RunAction::kRead, m.endedAt + m.plan.times.promptAfterEnd};
      return finish(m, RunEnding::kRejected);
    case RunState::kPrompting:
      if (input.kind == RunInput::kOutput && !m.facts.prompted && now < m.endedAt + m.plan.times.promptAfterEnd)
        return RunAction{RunAction::kRead, m.endedAt + m.plan.times.promptAfterEnd};
      if (input.kind == RunInput::kFailed) return finish(m, RunEnding::kFailed);
      if (m.endingAfterPrompt != RunEnding::kNone) return finish(m, m.endingAfterPrompt);
      return finish(m, m.facts.cutShort ? RunEnding::kCutShort : RunEnding::kRan);
    case RunState::kInterrupting:
      return stepInterrupting(m, input, now);
    case RunState::kDone:
      break;
  }
  return RunAction{RunAction::kFinish, Time()};
}

}  // namespace kor
