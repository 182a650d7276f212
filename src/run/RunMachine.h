#pragma once
// The core of `run` as one explicit state machine: a pure function from its state, what just
// happened and the time to its next state and the one thing to do next. The loop that drives it
// (RunCommand.cpp) only asks the session, feeds the answers in and does what it is told; the
// clock is passed in, so every transition can be tested without waiting.
//
//   settling --ready--> typing --typed--> typed --C/start line--> started --D/end line--> ran
//      |  busy: settle again         |  end first (a line the shell refused to run): ran
//      |  another program: refused   |  paste off, then on: parked --interrupt--> interrupting
//      |  deadline: timed out        |  rejected (kept in the editor): clearing --> ran
//      v                             v
//   (nothing typed)        deadline or cancel: interrupting --end, or the shell back--> timed out /
//                          (or, kept running: left running)         cancelled / parked
//
// Every wait on the clock is named in RunTimes.
#include <chrono>
#include <string>

#include "text/FrameFacts.h"

namespace kor {

using RunClock = std::chrono::steady_clock;

struct RunTimes {
  using ms = std::chrono::milliseconds;
  // Another program holds the terminal for good once one and the same process group has had it
  // this long (a prompt's helpers come and go, each in a group of its own); until then the
  // settle is asked again after holderRecheck.
  ms holderHeldFor{300};
  ms holderRecheck{50};
  // A line editor switches paste on for each prompt, zsh's and bash's just after the prompt's
  // mark (so at once on an idle machine; a loaded one can keep the shell from it a while): the
  // settle is asked again after editorRecheck, or at the switch. One that has had the terminal
  // for editorQuiet without switching (pasting turned off) is typed into as it is.
  ms editorRecheck{50};
  ms editorQuiet{250};
  // A pasted marker frame that has not shown its start line is given up (a continuation prompt
  // that draws no paste switches) once both the grace after typing and the silence after the
  // last output have passed; the grace grows with the frame (fish takes about 25 ms per KiB of a
  // paste on a loaded machine). A frame the shell has not started is interrupted no earlier
  // than the grace either: an interrupt typed while the shell still reads it would be read as
  // input, or flush it unseen.
  ms startGrace{2000};
  std::chrono::microseconds gracePerByte{60};
  ms startSilence{400};
  // After an interrupt: how long the shell has to show the command's end, how often a shell
  // without marks is asked whether it has the terminal back, and how often the interrupt is
  // sent again while the command still holds the terminal.
  ms interruptGrace{1000};
  ms interruptLook{100};
  int interruptTries = 3;
  // After the command's end, how long a shell with korctl's marks has to mark its next prompt
  // (fish does it apart from the end): a command that ended the shell shows so meanwhile.
  ms promptAfterEnd{500};
};

enum class RunState {
  kSettling,      // waiting for the shell to be at its prompt, nothing typed yet
  kTyping,        // the frame is being typed
  kTyped,         // typed; the shell has not started it
  kStarted,       // the command's output is coming
  kPrompting,     // the command ended; waiting for the shell to mark its next prompt
  kClearing,      // the shell refused the line and kept it in its editor: it is being cleared
  kInterrupting,  // an interrupt was sent; waiting for the command's end or the shell's return
  kDone,
};

// How the run ended, for the outcome and its message.
enum class RunEnding {
  kNone,
  kRan,                // the command's end showed: its output and status
  kRejected,           // the shell refused the line (a syntax error): its message and status
  kCutShort,           // someone else's interrupt (or the shell) ended the frame before its end line
  kShellEnded,         // the session's shell ended during the run
  kLeftRunning,        // kept running: a handle to collect it by
  kTimedOutUntyped,    // the limit passed before anything was typed
  kBusyUntyped,        // the limit passed while the shell still ran an earlier command
  kOtherProgram,       // another program holds the terminal: nothing typed
  kCancelledUntyped,   // called off before anything was typed
  kTimedOut,           // the limit passed; interrupted (or, typed frames, not)
  kParked,             // the shell was left on a continuation prompt; interrupted
  kCancelled,          // called off; interrupted
  kFailed,             // a call failed (the driver says which)
};

// Why an interrupt was sent.
enum class InterruptReason { kNone, kTimedOut, kParked, kCancelled, kAsked };

// What the driver reports.
struct RunInput {
  enum Kind {
    kSettled,   // a settle answered (the fields below)
    kTyped,     // the frame went in
    kOutput,    // a read answered: facts updated, output arrived or not
    kStatus,    // a status answered: who has the terminal
    kCancel,    // the caller called the run off
    kEnded,     // the session's shell ended
    kFailed,    // a call failed
  } kind = kOutput;
  // kSettled
  bool ready = false;          // the shell is at its prompt, idle
  // At a prompt korctl's marks drew, a shell whose line editor switches paste has not switched
  // it since the last command's end: its editor may not be reading yet (editorHasTerminal: the
  // terminal is in raw mode, as line editors set it; quietMs: since output last arrived).
  bool promptDrawing = false;
  bool editorHasTerminal = false;
  long long quietMs = 0;
  bool otherProgram = false;   // another program holds the terminal
  long long holderGroup = 0;   // its process group
  // kOutput
  bool newOutput = false;
  // kStatus
  bool shellHasTerminal = false;
  bool commandHasTerminal = false;
};

// What the driver does next.
struct RunAction {
  enum Kind {
    kSettle,     // settle (a quiet wait), then report kSettled
    kType,       // type the frame, then report kTyped (or kFailed)
    kRead,       // read the output, waiting at most until `until`, then report kOutput
    kInterrupt,  // type the interrupt, then read as kRead
    kClearLine,  // clear the shell's line, then read as kRead
    kAskStatus,  // ask the status, then report kStatus
    kFinish,     // done: the ending is in the machine
  } kind = kFinish;
  RunClock::time_point until;  // kRead, kInterrupt, kClearLine, kSettle (a pause before it)
  // kSettle: the shell is busy; settle again once more output has come (or the limit), not at
  // once, so a wait behind a busy shell costs nothing while nothing happens.
  bool afterOutput = false;
};

// A run's fixed plan.
struct RunPlan {
  RunClock::time_point deadline;    // the time limit
  bool keepRunning = false;         // after waitFor (or at the limit) a running command is left to run
  RunClock::duration waitFor{};     // keepRunning: how long the wait lasts once the frame is typed
                                    // (typing it does not spend it)
  bool resumed = false;             // collecting a run left running (its frame was typed before)
  bool interruptWanted = false;     // collecting with an interrupt for the command
  bool pasted = false;              // the frame goes in as a bracketed paste
  bool mayPark = true;              // the shell may wait on a continuation prompt for more of it
                                    // (not where its accept key refuses an incomplete line)
  FrameKind frame;
  size_t frameBytes = 0;            // for the start grace
  bool interruptOnTimeout = true;   // typed marker frames are left alone at the limit
  RunTimes times;
};

struct RunMachine {
  RunPlan plan;
  RunState state = RunState::kSettling;
  RunEnding ending = RunEnding::kNone;
  InterruptReason interrupted = InterruptReason::kNone;
  FrameFacts facts;
  RunClock::time_point typedAt, lastOutput, interruptAt, lookedAt, holderSince;
  RunClock::time_point waitUntil;  // keepRunning: when the wait ends
  RunClock::time_point endedAt;    // when the command's end was read
  RunEnding endingAfterPrompt = RunEnding::kNone;  // an interrupted run's ending, once prompted
  long long holderGroup = 0;
  int interrupts = 0;
  bool gaveUpWaiting = false;  // interrupting: the command still held the terminal when the run gave up
};

// A machine for plan at `now`, and its first action.
RunMachine startRun(const RunPlan& plan, RunClock::time_point now, RunAction& first);
// The next action after input (facts already updated for kOutput).
RunAction stepRun(RunMachine& machine, const RunInput& input, RunClock::time_point now);

}  // namespace kor
