#pragma once
// `expect`: waits for a pattern in a session's output.
#include <string>

#include "base/Cancellation.h"
#include "client/Session.h"

namespace kor {

struct ExpectRequest {
  std::string pattern;
  bool fromStart = false;  // with no cursor: scan from the oldest retained byte, not the head
  bool exact = false;      // the pattern is a literal substring, not a regex
  bool afterInput = false; // with no cursor: scan from where the most recent input went in
  long long cursor = -1;   // where to scan from; -1: not chosen
  double timeoutSeconds = 30;
};

enum class ExpectEnd { kMatched, kTimedOut, kFailed };

struct ExpectResult {
  ExpectEnd end = ExpectEnd::kFailed;
  std::string text;       // when matched: the stripped output scanned, up to the match's end
  long long cursor = 0;   // when matched: just past the match's end in the raw output
  Error error;            // otherwise what to say: the time-out, a bad pattern, a failed read
};

// Polls every 100 ms (or waits in the daemon where it serves waiting reads), accumulating
// stripped output since the start cursor, until the pattern shows up, the time limit passes
// or cancel is set (kFailed, kCancelled).
ExpectResult expectPattern(SessionClient& session, const ExpectRequest& request, const CancelToken* cancel = nullptr);

}  // namespace kor
