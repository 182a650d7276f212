#pragma once
// A session as a recording in the asciicast v2 format (asciinema's), made from its timeline and
// its output: the output's exact bytes in events at the times they came (an event per burst of
// output, none longer than kMaxEventText), resizes, markers, and when asked input with the
// client that typed it (secrets as "[hidden input]"). The output is streamed from the daemon
// through the writer as it comes, so a recording of any length takes little memory.
#include <cstdint>
#include <functional>
#include <string>

#include "base/Cancellation.h"
#include "client/Error.h"
#include "client/Session.h"

namespace kor {

// An output event holds at most this much text; a longer burst goes out in several, one time.
constexpr size_t kMaxEventText = 64 * 1024;

struct RecordOptions {
  long long cursor = -1;  // the output cursor it starts at; -1 the oldest kept
  bool follow = false;    // on until the session ends (or cancel is set); else up to the head now
  bool input = false;     // input events, each new source named by a marker before it
  std::string title;      // "" for the terminal's title, or the session's name when it has none
};

struct RecordEnd {
  Error error;
  long long cursor = 0;  // the output cursor where the recording ends
  bool ended = false;    // the session ended (in follow mode)
};

// Writes the recording through write, whole lines at a time (a false return stops it with
// kStopped: the writer knows why); warn hears of output or timing that was no longer kept. A set
// cancel ends it cleanly: the recording written so far is whole.
RecordEnd recordSession(SessionClient& session, const RecordOptions& options,
                        const std::function<bool(const std::string& lines)>& write,
                        const std::function<void(const std::string& warning)>& warn,
                        const CancelToken* cancel = nullptr);

}  // namespace kor
