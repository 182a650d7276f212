// run's state machine, transition by transition: each scenario feeds inputs at given times (a
// fake clock: nothing here waits) and checks the action asked for after each, and how the run
// ended.
#include <gtest/gtest.h>

#include <vector>

#include "run/RunMachine.h"

using namespace kor;
using std::chrono::milliseconds;

namespace {

using Time = RunClock::time_point;
// Every scenario time is a millisecond offset from t0, which sits an hour past the clock's zero
// point, so at(0) is never a default-constructed time_point.
const Time t0 = Time() + std::chrono::hours(1);
// Converts a scenario's milliseconds to a clock time: at(5000) is t0 plus five seconds, the
// deadline plan() sets by default, so a step at 5000 lands exactly on the limit.
Time at(int ms) { return t0 + milliseconds(ms); }

// What the output read in a step said about the frame (the driver updates the facts so): kEnd
// is the command's end with the next prompt's mark after it, kEndAlone without.
enum Said { kQuiet, kStart, kEnd, kEndAlone, kPrompt, kPark, kReject, kCut };

// One call to stepRun: the facts named by said are set first, then input is fed at atMs, and the
// action returned must be of kind expect.
struct Step {
  RunInput input;
  int atMs;
  RunAction::Kind expect;
  Said said = kQuiet;
  // Left at -1, the until time is not checked; any value of zero or more must equal at(untilMs)
  // exactly.
  int untilMs = -1;  // the action's `until`, when it matters
};

// A settle report: ready false keeps the machine settling until the deadline, then it finishes as
// kBusyUntyped; ready true lets it type, unless the step is already at the deadline.
RunInput settled(bool ready) {
  RunInput input{RunInput::kSettled};
  input.ready = ready;
  return input;
}
// A marked prompt whose line editor has not switched paste since the last command's end.
RunInput drawing(bool editorHasTerminal, long long quietMs) {
  RunInput input = settled(true);
  input.promptDrawing = true;
  input.editorHasTerminal = editorHasTerminal;
  // With editorHasTerminal true, quietMs 100 at time 0 still gets kSettle while quietMs 250 at 150
  // gets kType; with it false, the machine looks again 50 ms later.
  input.quietMs = quietMs;
  return input;
}
// Reports the terminal held by another process group: a change of group, 7 then 8, keeps the
// machine settling, while group 7 still holding at 300 ms finishes with kOtherProgram, and at 299
// it had not.
RunInput otherProgram(long long group) {
  RunInput input{RunInput::kSettled};
  input.otherProgram = true;
  input.holderGroup = group;
  return input;
}
// Output read in a step; arrived false marks a read that brought nothing new, which is how
// scenarios reach a deadline or a wait's end without fresh text.
RunInput output(bool arrived = true) {
  RunInput input{RunInput::kOutput};
  input.newOutput = arrived;
  return input;
}
// The answer to a kAskStatus action: whether the shell has the terminal back, and whether the
// command still holds it.
RunInput status(bool shellBack, bool commandHolds) {
  RunInput input{RunInput::kStatus};
  input.shellHasTerminal = shellBack;
  input.commandHasTerminal = commandHolds;
  return input;
}
// Inputs that carry nothing but their kind.
const RunInput typed{RunInput::kTyped}, cancel{RunInput::kCancel}, ended{RunInput::kEnded}, failed{RunInput::kFailed};

// Builds a frame plan with its deadline limitMs after t0. Interrupting at the timeout is asked for
// when the frame uses hooks or the line is pasted, so typedMarker is the only plan here without
// it, and its timeout finishes with no interrupt.
RunPlan plan(FrameKind::Kind kind, bool pasted, int limitMs = 5000) {
  RunPlan p;
  p.deadline = at(limitMs);
  p.frame.kind = kind;
  p.frame.promptId = "7.1";
  p.pasted = pasted;
  p.interruptOnTimeout = kind == FrameKind::kHooks || pasted;
  return p;
}
// Asks for the command to be left running after waitMs. The wait counts from typing: kept(hooks,
// 500) typed at 3000 reads until 3500, then finishes as kLeftRunning.
RunPlan kept(RunPlan p, int waitMs) {
  p.keepRunning = true;
  p.waitFor = milliseconds(waitMs);
  return p;
}
// A plan for collecting a command left running earlier: startRun then asks to read rather than
// settle, and interruptWanted makes the first output that shows a start give kInterrupt.
RunPlan resumed(RunPlan p, bool interrupt) {
  p.resumed = true;
  p.interruptWanted = interrupt;
  return p;
}

// Sets on the machine's facts what that step's output would have told the driver; started and
// parked each also mark the line accepted, and every ending kind sets ended.
void say(FrameFacts& facts, Said said) {
  switch (said) {
    case kQuiet: break;
    case kStart: facts.started = facts.accepted = true; break;
    case kEnd: facts.ended = facts.prompted = true; break;
    case kEndAlone: facts.ended = true; break;
    case kPrompt: facts.prompted = true; break;
    case kPark: facts.parked = facts.accepted = true; break;
    case kReject: facts.ended = facts.rejected = true; break;
    case kCut: facts.ended = facts.cutShort = true; break;
  }
}

// A named run: its plan, its steps in order, the ending the machine must hold after the last step,
// and how many interrupts it must have counted, which equals the steps expecting kInterrupt.
struct Scenario {
  const char* name;
  RunPlan plan;
  std::vector<Step> steps;
  RunEnding ending;
  int interrupts = 0;
};

// Turns a kind into a name so a failed assertion prints words; the table's order has to follow
// RunAction::Kind, whose values index it directly.
const char* actionName(RunAction::Kind kind) {
  static const char* names[] = {"settle", "type", "read", "interrupt", "clear line", "ask status", "finish"};
  return names[kind];
}

}  // namespace

// Three base plans: hooks is pasted into a hooks frame; the two marker-line plans differ only in
// whether the line is pasted, which decides the interrupt at the limit.
TEST(RunMachine, Transitions) {
  const RunPlan hooks = plan(FrameKind::kHooks, true);
  const RunPlan pastedMarker = plan(FrameKind::kMarkerLines, true);
  const RunPlan typedMarker = plan(FrameKind::kMarkerLines, false);
  const RunAction::Kind kSettle = RunAction::kSettle, kType = RunAction::kType, kRead = RunAction::kRead,
                        kInterrupt = RunAction::kInterrupt, kClear = RunAction::kClearLine,
                        kAsk = RunAction::kAskStatus, kFinish = RunAction::kFinish;
  // Worked timings below: after an end with no prompt mark, the read waits 500 ms (5 to 505); a
  // continuation prompt interrupts and waits 1000 ms (5 to 1005); a timed-out hooks run waits 1000
  // ms after its interrupt, a pasted marker frame 100 ms.
  const Scenario scenarios[] = {
      // settling
      {"ran", hooks, {{settled(true), 0, kType}, {typed, 10, kRead, kQuiet, 5000}, {output(), 20, kRead, kStart},
                      {output(), 30, kFinish, kEnd}}, RunEnding::kRan},
      {"busy, then ready", hooks, {{settled(false), 0, kSettle}, {settled(true), 900, kType}, {typed, 910, kRead},
                                   {output(), 950, kFinish, kEnd}}, RunEnding::kRan},
      {"busy until the limit", hooks, {{settled(false), 0, kSettle}, {settled(false), 5000, kFinish}},
       RunEnding::kBusyUntyped},
      {"ready only at the limit", hooks, {{settled(true), 5000, kFinish}}, RunEnding::kTimedOutUntyped},
      {"a prompt still drawn: looked at again soon, typed once its editor switched paste", hooks,
       {{drawing(false, 0), 0, kSettle, kQuiet, 50}, {drawing(true, 40), 50, kSettle, kQuiet, 100},
        {settled(true), 60, kType}}, RunEnding::kNone},
      {"an editor that does not switch paste (turned off): typed once it has had the terminal a while", hooks,
       {{drawing(true, 100), 0, kSettle}, {drawing(true, 250), 150, kType}}, RunEnding::kNone},
      {"a prompt still drawn at the limit", hooks, {{drawing(false, 0), 4990, kSettle, kQuiet, 5000},
                                                    {drawing(false, 0), 5000, kFinish}}, RunEnding::kTimedOutUntyped},
      {"a prompt's helper has the terminal a moment", hooks,
       {{otherProgram(7), 0, kSettle, kQuiet, 50}, {otherProgram(8), 250, kSettle}, {settled(true), 300, kType}}, RunEnding::kNone},
      {"another program holds the terminal", hooks,
       {{otherProgram(7), 0, kSettle}, {otherProgram(7), 299, kSettle}, {otherProgram(7), 300, kFinish}},
       RunEnding::kOtherProgram},
      {"called off before typing", hooks, {{cancel, 0, kFinish}}, RunEnding::kCancelledUntyped},
      {"the settle fails", hooks, {{failed, 0, kFinish}}, RunEnding::kFailed},
      {"typing fails", hooks, {{settled(true), 0, kType}, {failed, 5, kFinish}}, RunEnding::kFailed},
      // typed
      {"the shell refused the line: its end without a start", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kFinish, kEnd}}, RunEnding::kRan},
      {"the next prompt's mark apart from the end (fish)", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kEndAlone, 505}, {output(), 9, kFinish, kPrompt}},
       RunEnding::kRan},
      {"no prompt after the end: the command ended the shell", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kEndAlone}, {ended, 9, kFinish}}, RunEnding::kRan},
      {"no prompt after the end, for a while", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kEndAlone}, {output(false), 505, kFinish}},
       RunEnding::kRan},
      // Cleared, it marks its prompt again: the next run settles at that prompt, not before it.
      {"the shell kept the line in its editor", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kClear, kReject}, {output(false), 6, kRead, kQuiet, 505},
        {output(), 40, kFinish, kPrompt}},
       RunEnding::kRejected},
      {"kept in the editor, and no prompt marked after the clearing", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kClear, kReject}, {output(false), 6, kRead},
        {output(false), 505, kFinish}},
       RunEnding::kRejected},
      // After an interrupt the shell's next prompt mark is waited for, so the next run finds the
      // shell reading again.
      {"timed out, then the prompt after the interrupt", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kStart}, {output(false), 5000, kInterrupt},
        {output(), 5010, kRead, kEndAlone, 5510}, {output(), 5020, kFinish, kPrompt}},
       RunEnding::kTimedOut, 1},
      {"a continuation prompt", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kInterrupt, kPark, 1005}, {output(), 9, kFinish, kEnd}},
       RunEnding::kParked, 1},
      // Its shell back at its line editor, but the line not ended: the interrupt is sent again,
      // so the next run's first key is not taken for it; in the end the run is over all the same.
      {"a continuation prompt that holds the interrupt", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kInterrupt, kPark, 1005}, {output(false), 1005, kAsk},
        {status(true, false), 1005, kInterrupt, kQuiet, 2005}, {output(), 1010, kFinish, kEnd}},
       RunEnding::kParked, 2},
      {"a continuation prompt that never ends its line", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kInterrupt, kPark}, {output(false), 1005, kAsk},
        {status(true, false), 1005, kInterrupt}, {output(false), 2005, kAsk}, {status(true, false), 2005, kInterrupt},
        {output(false), 3005, kAsk}, {status(true, false), 3005, kFinish}},
       RunEnding::kParked, 3},
      {"interrupted by someone else: the shell's own end", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kStart}, {output(), 1500, kFinish, kEnd}},
       RunEnding::kRan},
      {"the limit: interrupted, its end shows at once", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kStart}, {output(false), 5000, kInterrupt, kQuiet, 6000},
        {output(), 5010, kFinish, kEnd}},
       RunEnding::kTimedOut, 1},
      {"the limit: a command that ignores the interrupt", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kStart}, {output(false), 5000, kInterrupt},
        {output(false), 6000, kAsk}, {status(false, true), 6000, kInterrupt}, {output(false), 7000, kAsk},
        {status(false, true), 7000, kInterrupt}, {output(false), 8000, kAsk}, {status(false, true), 8000, kFinish}},
       RunEnding::kTimedOut, 3},
      {"the limit: a typed marker frame is left alone", typedMarker,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kStart}, {output(false), 5000, kFinish}},
       RunEnding::kTimedOut},
      {"the limit: a marker frame's shell back at its prompt", pastedMarker,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kStart}, {output(false), 5000, kInterrupt, kQuiet, 5100},
        {output(), 5100, kAsk}, {status(false, true), 5100, kRead, kQuiet, 5200}, {output(false), 5200, kAsk},
        {status(true, false), 5200, kFinish}},
       RunEnding::kTimedOut, 1},
      {"a pasted marker frame that never starts", pastedMarker,
       {{settled(true), 0, kType}, {typed, 0, kRead, kQuiet, 2001}, {output(false), 2001, kInterrupt}, {output(), 2100, kFinish, kEnd}},
       RunEnding::kParked, 1},
      {"output keeps a marker frame from being given up", pastedMarker,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 1900, kRead, kQuiet, 2301}, {output(false), 2301, kInterrupt}},
       RunEnding::kNone, 1},
      {"a marker frame cut short by a prompt", pastedMarker,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kStart}, {output(), 900, kFinish, kCut}},
       RunEnding::kCutShort},
      {"called off while running", hooks,
       {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 5, kRead, kStart}, {cancel, 100, kInterrupt},
        {output(), 120, kFinish, kEnd}},
       RunEnding::kCancelled, 1},
      {"the shell ends", hooks, {{settled(true), 0, kType}, {typed, 0, kRead}, {ended, 5, kFinish}}, RunEnding::kShellEnded},
      {"a read fails", hooks, {{settled(true), 0, kType}, {typed, 0, kRead}, {failed, 5, kFinish}}, RunEnding::kFailed},
      // kept running
      {"left running at once", kept(hooks, 0), {{settled(true), 0, kType}, {typed, 3000, kRead, kQuiet, 3000},
                                                {output(), 3000, kFinish, kStart}},
       RunEnding::kLeftRunning},
      {"left running at once, though its end already shows", kept(hooks, 0),
       {{settled(true), 0, kType}, {typed, 5, kRead, kQuiet, 5}, {output(), 5, kFinish, kEnd}},
       RunEnding::kLeftRunning},
      {"typing does not spend the wait", kept(hooks, 500),
       {{settled(false), 0, kSettle}, {settled(true), 3000, kType}, {typed, 3000, kRead, kQuiet, 3500},
        {output(false), 3400, kRead}, {output(false), 3500, kFinish}},
       RunEnding::kLeftRunning},
      {"ends within the wait", kept(hooks, 500), {{settled(true), 0, kType}, {typed, 0, kRead}, {output(), 10, kFinish, kEnd}},
       RunEnding::kRan},
      // collected later
      {"collected: an interrupt once it has started", resumed(kept(hooks, 3000), true),
       {{output(), 0, kInterrupt, kStart}, {output(), 20, kFinish, kEnd}}, RunEnding::kRan, 1},
      {"collected: an interrupt, and the wait is over", resumed(kept(hooks, 0), true),
       {{output(), 0, kInterrupt, kStart}, {output(false), 0, kFinish}}, RunEnding::kLeftRunning, 1},
      {"collected: still running", resumed(kept(hooks, 300), false),
       {{output(false), 0, kRead}, {output(false), 300, kFinish}}, RunEnding::kLeftRunning},
  };
  // Each scenario starts a fresh machine at t0; SCOPED_TRACE puts the scenario's name on every
  // failure inside it.
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    RunAction action;
    // startRun fills in the first action through its out parameter, before any step is fed.
    RunMachine machine = startRun(s.plan, at(0), action);
    // A resumed run starts by reading; every other plan starts by settling.
    EXPECT_EQ(action.kind, s.plan.resumed ? RunAction::kRead : RunAction::kSettle);
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      // Facts go in before stepRun so the machine judges this step's input by what its output
      // said.
      say(machine.facts, step.said);
      action = stepRun(machine, step.input, at(step.atMs));
      // ASSERT rather than EXPECT: once an action differs, later steps would follow a path the
      // scenario did not plan, so the whole test stops there; names are compared as strings to
      // print readably.
      ASSERT_EQ(actionName(action.kind), std::string(actionName(step.expect))) << "step " << i;
      // The until time is checked only where the step gives one; in the first scenario, typed at
      // 10 reads until 5000, the deadline.
      if (step.untilMs >= 0) {
        EXPECT_EQ(action.until, at(step.untilMs)) << "step " << i;
      }
    }
    // Endings are compared as ints so a mismatch prints plain numbers.
    EXPECT_EQ(static_cast<int>(machine.ending), static_cast<int>(s.ending));
    // Counts every interrupt the machine asked for, repeats after a held interrupt included.
    EXPECT_EQ(machine.interrupts, s.interrupts);
  }
}
