#pragma once
// The driver of one run: the run's state machine (RunMachine) and the I/O it asks for, a settle,
// the typing, reads and status look-ups. Private to the run layer: runInSession and collectRun
// each build one; its actions are in RunDriver.cpp, the outcome it builds in RunOutcomes.cpp.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/Cancellation.h"
#include "client/Session.h"
#include "run/RunCommand.h"
#include "run/RunMachine.h"
#include "run/ShellFlavour.h"
#include "text/ShellEvents.h"

namespace kor {

struct ShellRow;

// The run's clock: the steady clock, or the caller's.
struct RunClockSource {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::time_point)> sleepUntil;
};
RunClockSource clockOf(const RunOptions& options);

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

// Waits for the output to settle: the newest output and the status record once the shell has
// been quiet a while or is at its marked prompt (at most 2 s).
Settled settle(SessionClient& session, const CancelToken* cancel, const RunClockSource& clock);

// The row of the shell that reads what is typed now: the program in the terminal's foreground.
const ShellRow& rowOf(const SessionStatus& status);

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


RunOutcome endedOutcome(RunEnd end, Error error);
RunOutcome failedOutcome(Error error);
// Seconds as messages show them ("1.5s").
std::string secondsShown(double value);

// A run's driver: the machine, what the session answered, what was typed.
struct RunDriver {
  using Clock = std::chrono::steady_clock;

  RunDriver(SessionClient& session, const std::string& cmd, Framing framing, double timeoutSeconds,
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
  std::string frameBody(const ShellRow& row) const;

  // Builds the frame from the newest settle and records its kind in the machine's plan; an error
  // when there is none to type.
  Error buildFrame(std::string& frame);

  // ---- the machine's actions

  RunInput doSettle(const RunAction& action);

  // Waits until output comes after the newest settle (the shell did something), or until.
  void awaitOutput(Clock::time_point until);

  RunInput doType();

  RunInput doRead(Clock::time_point until);

  RunInput doAskStatus();

  // ---- the outcome

  // What the command printed: its output between its start and end, cleaned of the noise around
  // it where the shell's marks delimit it; a marker frame's lines delimit it exactly.
  // firstCursor, when given, gets the cursor of the first byte returned.
  std::string outputBetween(long long from, long long to, long long* firstCursor = nullptr) const;

  std::string outputSoFar() const;

  char kindLetter() const;

  std::string handle() const;

  // The interrupt for the command. Where the daemon keeps runs and the command runs, the daemon
  // types it only if the command still runs when it gets there (it may have ended meanwhile); a
  // frame that has not started (a continuation prompt) gets it typed.
  void sendInterrupt();

  // What the command printed before the run gave up: up to where the run interrupted it (what
  // follows is the shell's answer to the interrupt).
  RunOutcome partial(RunEnd end, Error error) const;

  // A frame typed but not yet read by the shell (the terminal's input waits behind something
  // that ignores the interrupt) runs whenever the shell reads it: said plainly.
  std::string notStarted() const;

  // The session's shell ended after the command's end showed (the command exited it): said.
  void noteEnded(RunOutcome& outcome);

  // The outcome of a run during which the session's shell ended: said, in a note and in fields.
  void markEnded(RunOutcome& outcome, const SessionStatus& status) const;

  RunOutcome ran();

  // The shell refused the line (a syntax error) and kept it in its editor, now cleared: its
  // message (the lines after the typed line's echo) and its status.
  RunOutcome rejected() const;

  // What the shell wrote between the typed line's echo and the end of the frame.
  std::string afterEcho() const;

  // The shell ended before the frame did (the command exited it, or it died): what the command
  // printed, with the shell's exit status (128 + the signal that killed it) as the run's.
  RunOutcome shellEnded();

  RunOutcome timedOut() const;

  RunOutcome untyped(RunEnd end, const std::string& text) const;

  RunOutcome outcomeOf();

  // ---- the loop

  RunOutcome drive(const RunPlan& plan);
};

}  // namespace kor
