#pragma once
// The collection of a typed frame, shared by a run and the collection of a run left running:
// what it starts from, and the outcomes both build.
#include <chrono>
#include <string>

#include "base/Cancellation.h"
#include "client/Session.h"
#include "run/RunCommand.h"
#include "run/ShellFlavour.h"

namespace kor {

// How long a typed frame has to show its start before a pasted one is given up (it grows with
// the frame's length), and before an interrupt is sent to a frame that has not shown it.
constexpr std::chrono::milliseconds kStartGrace{2000};

// What the collection of one frame starts from.
struct FrameWatch {
  ShellTraits traits;
  bool pasteOk = false;        // the frame was pasted (else typed)
  double timeoutSeconds = 0;   // the time limit as the messages give it
  bool marksBefore = false;    // the output before the frame held OSC 133 marks
  std::chrono::microseconds startGrace = kStartGrace;
  const CancelToken* cancel = nullptr;
  long long startCursor = 0;   // the cursor the frame's output is read from
  std::string token;           // the frame's run token
  RunOptions options;
  bool resumed = false;        // a run left running is collected again
  bool interrupt = false;      // the command gets an interrupt once its frame has started
};

// Reads the frame's output until its end shows (kRan), until passes, the run is cancelled, or
// the shell gives up on it; the cursor where reading continues is in the outcome.
RunOutcome collectFrame(SessionClient& session, const FrameWatch& watch, std::chrono::steady_clock::time_point until);

// An outcome that ended as end, with error to give.
RunOutcome endedOutcome(RunEnd end, Error error);
RunOutcome failedOutcome(Error error);
// A duration in seconds as the run's messages give it ("2.5s").
std::string secondsShown(double value);

}  // namespace kor
