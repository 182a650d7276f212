#pragma once
// `run`: types one framed shell command into the session and cuts its output and exit status
// out of the terminal output again. The run reports to its caller through its outcome.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/Cancellation.h"
#include "client/Session.h"

namespace kor {

struct ShellTraits;

// Framing codes of `run --framing`.
enum Framing { kFramingAuto = 0, kFramingOsc133 = 1, kFramingMark = 2 };

// How a run ended.
enum class RunEnd {
  kRan,        // the frame's end was found (or the command was blank): exitStatus and output
  kTimedOut,   // the time limit passed (before or after typing; error says which)
  kParked,     // the shell was left on a continuation prompt; an interrupt ended it
  kNoMarks,    // OSC 133 framing on a shell that shows no marks: where the command ends is unknown
  kRunning,    // left running (RunOptions::keepRunning): output so far, and handle to collect it by
  kCancelled,  // called off through the cancel token
  kOtherProgram,  // a program other than the shell has the terminal: nothing was typed
  kFailed,     // anything else: a failed call, a gap in the output, a lock, a bad time limit
};

struct RunOutcome {
  RunEnd end = RunEnd::kFailed;
  int exitStatus = 0;  // kRan: the command's exit status
  // kRan: its bytes, verbatim. Otherwise what the command printed before run gave up (cleaned
  // as a whole output is), possibly nothing.
  std::string output;
  // Where a read of the session's output continues after the run: the next cursor after the
  // last output read while collecting; -1 when nothing was typed.
  long long cursor = -1;
  // The cursor of the output's first byte (-1 when the command printed nothing before the run
  // gave up, or did not start).
  long long outputCursor = -1;
  bool typed = false;  // the frame was typed into the session
  std::string foreground;  // kOtherProgram: the program that has the terminal ("" when unknown)
  std::string handle;  // kRunning: what collectRun collects the command by
  // The session's shell ended during the run (the command exited it, or it died), and why, as
  // the session's record says.
  bool sessionEnded = false;
  std::string endedReason;
  Error error;         // what ended a run that did not run: the message to give
  // Failures met on the way that did not decide the outcome (an interrupt that could not be
  // typed, a read of the shell's detection), in order, to be told before error.
  std::vector<Error> notes;
};

// The exit status `run` gives for an outcome: the command's for kRan; 124 time-out, 125 parked
// shell, 126 another program has the terminal, 130 cancelled, 2 otherwise.
int runExitStatus(const RunOutcome& outcome);
constexpr int kRunCancelled = 130;
constexpr int kRunOtherProgram = 126;

// What a run does besides the plain case.
struct RunOptions {
  // At the end of the wait (or of the time limit, whichever comes first) a command still running
  // is left to run, uninterrupted, and the run ends kRunning with a handle.
  bool keepRunning = false;
  // Seconds after the frame is typed before a kept run returns (0: at once).
  double waitSeconds = 0;
  // Called every pass of the collection (at least every 2 s) with the time since collecting
  // began and what the command has printed so far (nothing of korctl's frame); for progress
  // reports.
  std::function<void(double seconds, const std::string& output)> progress;
  // Called once the command is typed, with the handle that collects it (collectRun) should the
  // caller be gone before its end.
  std::function<void(const std::string& handle)> typed;
  // The clock the run reads and waits on; a test gives a fake one (its session's waiting reads
  // then move it). Unset: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::time_point)> sleepUntil;
};

// Runs cmd in the session and collects its result. A blank command runs nothing (kRan, status
// 0, typed false). Runs on one session take turns (RunLock); the time limit counts from the
// start, the wait for the turn included. A cancelled run types nothing more: once its frame is
// typed it interrupts the command. While a program other than the shell holds the terminal
// (judged once the turn is taken, right before typing) nothing is typed: kOtherProgram.
RunOutcome runCommand(SocketSession& session, const std::string& cmd, Framing framing, double timeoutSeconds,
                      const CancelToken* cancel = nullptr, const RunOptions& options = RunOptions());

// The run once its turn is taken: settles, finds out how to frame the command (the shell's
// traits, given or detected), types it and collects it. runCommand is this after the login wait
// and the run lock; tests drive it in-process.
RunOutcome runInSession(SessionClient& session, const std::string& cmd, Framing framing, double timeoutSeconds,
                        const CancelToken* cancel = nullptr, const RunOptions& options = RunOptions(),
                        const ShellTraits* knownTraits = nullptr);

// Collects a run left running, from its handle (the frame's start cursor, framing and token:
// the frame's marks are in the session's output, so any process can collect it while that
// output is retained). Waits up to waitSeconds (0: looks once) for the end; with interrupt, the
// command gets an interrupt first. A command still running ends kRunning again.
RunOutcome collectRun(SessionClient& session, const std::string& handle, double waitSeconds, bool interrupt,
                      const CancelToken* cancel = nullptr, const RunOptions& options = RunOptions());

// A run's output as `run` prints it: verbatim, or as `read --strip` shows it (pass it moved:
// verbatim it is handed back without a copy).
std::string shownOutput(std::string output, bool strip);

// Only spaces, tabs, line feeds and carriage returns (or nothing): nothing is run.
bool isBlankCommand(const std::string& cmd);

// A command run cannot type: a NUL byte, which no shell command can hold. The error says where.
Error refusedCommandBytes(const std::string& cmd);

}  // namespace kor
