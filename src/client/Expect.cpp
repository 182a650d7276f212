#include "client/Expect.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "base/Durations.h"
#include "client/Waits.h"
#include "text/Regex.h"
#include "text/Strip.h"

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;

// After a search over more text than this, the next waits a pause: at least 100 ms, and at
// least as long as that search took, so such searches take half the time at most.
constexpr size_t kLongSearch = 64 * 1024;
constexpr auto kLongSearchPause = std::chrono::milliseconds(100);

ExpectResult failedWith(Error error) {
  ExpectResult result;
  result.error = std::move(error);
  return result;
}

// The search of the growing stripped text, remembering what earlier searches established.
struct GrowingSearch {
  explicit GrowingSearch(const ExpectRequest& r) : request(r) {}
  const ExpectRequest& request;
  SearchRegex regex;
  size_t searched = 0;      // the settled text up to here held no match
  size_t absentBefore = 0;  // the bytes every match holds start nowhere before here
  bool due = true;          // text arrived (or nothing was searched yet)
  bool putOff = false;      // a long search waits for its pause to end
  Clock::time_point nextLongSearch = Clock::time_point::min();

  // kFound, kNotFound (also for a search put off: due stays set) or kTimedOut; raises when a
  // back-reference search ran out of stack.
  SearchResult step(const std::string& text, size_t settled, bool paced, Clock::time_point deadline) {
    const std::string& pattern = request.pattern;
    if (request.exact) {
      size_t from = searched >= pattern.size() ? searched - pattern.size() + 1 : 0;
      searched = settled;
      due = false;
      return pattern.empty() || text.find(pattern, from) != std::string::npos ? SearchResult::kFound
                                                                               : SearchResult::kNotFound;
    }
    if (!due) return SearchResult::kNotFound;
    // Only where a new match could start, and only near the bytes every match holds.
    const size_t from = narrowSearch(regex, text, resumeSearchAt(regex, text, searched), absentBefore);
    if (from == std::string::npos) {
      // The settled text does not hold them; only its last few bytes can start them later.
      if (settled >= regex.required.size()) absentBefore = settled - regex.required.size() + 1;
      searched = settled;
      due = false;
      return SearchResult::kNotFound;
    }
    // A search over much text (a pattern that may span any number of lines) is made at most
    // once per pause, however often a waiting read brings output.
    const bool longSearch = text.size() - from > kLongSearch;
    const auto start = Clock::now();
    putOff = longSearch && paced && start < nextLongSearch;
    if (putOff) return SearchResult::kNotFound;
    const SearchResult result = searchRegexUntil(regex, text, from, deadline);
    if (longSearch) {
      const auto end = Clock::now();
      nextLongSearch = end + std::max<Clock::duration>(kLongSearchPause, end - start);
    }
    searched = settled;
    due = false;
    return result;
  }

  // Until when a waiting read may wait: a search put off is due at its time.
  Clock::time_point waitUntil(Clock::time_point deadline) const {
    return putOff ? std::min(deadline, nextLongSearch) : deadline;
  }
};

// How many of the raw bytes it takes to strip into at least `length` bytes of settled text:
// where a match that ends there ends in the raw output. (A sequence still open at the end of
// the bytes fed counts as text until it closes, so only settled text is counted.)
size_t rawBytesFor(const std::string& raw, size_t length) {
  constexpr size_t kBlock = 4096;
  AnsiStripper whole;
  size_t blockStart = 0;
  while (blockStart < raw.size()) {
    const size_t n = std::min(kBlock, raw.size() - blockStart);
    whole.feed(raw.data() + blockStart, n);
    if (whole.settledSize() >= length) break;
    blockStart += n;
  }
  AnsiStripper exact;
  exact.feed(raw.data(), blockStart);
  size_t k = blockStart;
  while (k < raw.size() && exact.settledSize() < length) exact.feed(raw.data() + k++, 1);
  return k;
}

}  // namespace

// Each poll strips only the new bytes (plus a sequence left open at the end) and searches only
// from where a match could newly start, so a session that prints megabytes before the pattern
// costs time in proportion to its output; the text searched and returned is exactly the
// stripped whole accumulation. The time limit bounds the whole command: a read waits no longer
// than it, and a search still running then is given up.
ExpectResult expectPattern(SessionClient& session, const ExpectRequest& request, const CancelToken* cancel) {
  using std::chrono::milliseconds;
  GrowingSearch search(request);
  if (!request.exact) {
    try {
      search.regex = compileSearchRegex(request.pattern);
    } catch (const std::regex_error& e) {
      return failedWith(makeError(ErrorKind::kFailed, std::string("bad pattern: ") + e.what()));
    }
  }
  long long cursor = request.cursor;
  if (cursor < 0 && (request.afterInput || !request.fromStart)) {
    SessionStatus status;  // where to start, and whether the daemon serves waiting reads
    if (Error error = session.status(status); !error.ok()) return failedWith(error);
    cursor = request.afterInput ? status.inputCursor : status.headCursor;
    if (request.afterInput && cursor < 0)
      return failedWith(makeError(ErrorKind::kUnsupported,
                                  "session '" + session.name() +
                                      "' does not report where its input went (no inputCursor)",
                                  session.name()));
  }
  if (cursor < 0) cursor = 0;
  const auto deadline = Clock::now() + milliseconds(durationMillis(request.timeoutSeconds));
  auto timedOut = [&]() {
    const std::string frame = request.exact ? "\"" : "/";
    ExpectResult result = failedWith(makeError(ErrorKind::kTimedOut, "timed out waiting for " + frame +
                                                                         std::string(request.pattern.c_str()) + frame,
                                               session.name()));
    result.end = ExpectEnd::kTimedOut;
    return result;
  };

  // A session that has ended shows no more: once everything it kept has been searched, the
  // wait is over (with the time-out's status: the pattern did not show).
  auto endedWithout = [&]() {
    const std::string frame = request.exact ? "\"" : "/";
    ExpectResult result = failedWith(makeError(ErrorKind::kEnded,
                                               "session '" + session.name() + "' ended without showing " + frame +
                                                   std::string(request.pattern.c_str()) + frame,
                                               session.name()));
    result.end = ExpectEnd::kTimedOut;
    return result;
  };

  AnsiStripper stripper;
  std::string raw;     // the bytes read, to find where the match ends among them
  bool ended = false;  // the daemon said no more output will come
  ChunkSink sink;
  sink.header = [&cursor, &ended](const CursorReplyHeader& header) {
    cursor = header.nextCursor;
    ended = ended || header.ended;
    return true;
  };
  sink.bytes = [&](const char* data, size_t length) {
    raw.append(data, length);
    stripper.feed(data, length);
    search.due = true;
    return true;
  };
  // A match: the text up to its end, and the cursor just past it, so the next expect from that
  // cursor finds the next match even when it came in the same read.
  auto matched = [&](const std::string& text) {
    const size_t end = request.exact ? text.find(request.pattern) + request.pattern.size()
                                     : regexMatchEnd(search.regex, text);
    const size_t atEnd = end == std::string::npos ? text.size() : end;
    const long long rawStart = cursor - static_cast<long long>(raw.size());
    return ExpectResult{ExpectEnd::kMatched, text.substr(0, atEnd), rawStart + static_cast<long long>(rawBytesFor(raw, atEnd)),
                        Error{}};
  };
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return timedOut();
    // A waiting read returns once output arrives; it waits no longer than the time limit, nor
    // past the time a search put off is due.
    const size_t before = raw.size();
    const Error read = session.read(cursor, waitMillis(search.waitUntil(deadline) - now), sink, cancel);
    if (cancelRequested(cancel)) return failedWith(makeError(ErrorKind::kCancelled, "cancelled", session.name()));
    if (!read.ok()) return failedWith(read);
    // Ended, and this read found nothing more: the last search, made now in full.
    const bool allRead = ended && raw.size() == before;
    const std::string& text = stripper.text();
    SearchResult result;
    try {
      result = search.step(text, stripper.settledSize(), session.waitsInDaemon() && !allRead, deadline);
    } catch (const std::runtime_error& e) {
      return failedWith(makeError(ErrorKind::kFailed, e.what()));
    }
    if (result == SearchResult::kTimedOut) return timedOut();
    if (result == SearchResult::kFound) return matched(text);
    if (allRead) return endedWithout();
    if (!session.waitsInDaemon()) pauseUnlessCancelled(cancel, std::chrono::milliseconds(100));
  }
}

}  // namespace kor
