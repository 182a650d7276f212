#include "client/Recording.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "text/Asciicast.h"

namespace kor {

namespace {

// Records asked for at once: a few thousand, a few hundred kilobytes held at a time.
constexpr uint32_t kTimelineReplyMax = 256 * 1024;
constexpr uint32_t kFollowWaitMs = 10000;
constexpr size_t kWriteChunk = 64 * 1024;

struct Recorder {
  Recorder(SessionClient& session, const RecordOptions& options, const std::function<bool(const std::string&)>& write,
           const std::function<void(const std::string&)>& warn, const CancelToken* cancel)
      : session(session), options(options), write(write), warn(warn), cancel(cancel) {}
  SessionClient& session;
  const RecordOptions& options;
  const std::function<bool(const std::string&)>& write;
  const std::function<void(const std::string&)>& warn;
  const CancelToken* cancel;
  CastHeader header;
  int64_t wallStart = 0;  // the wall-clock time of the timeline's time 0, in microseconds
  bool headerDone = false;
  CastWriter writer;
  std::string out;  // lines not written yet, the open output event last
  bool writeFailed = false;
  int64_t start = 0;           // the output cursor of the recording's first byte
  int64_t limit = INT64_MAX;   // it goes no further (without follow: the head when it began)
  int64_t pos = 0;             // the output written up to here
  int64_t time = 0;            // the newest record's time: that of the output at pos
  bool newEvent = true;        // the next output starts an event (a record came between)
  size_t eventText = 0;        // bytes in the open output event
  bool timingGapTold = false;
  // Output skipped as no longer kept: the first range is told at once, and a recording that
  // skipped more (one far behind skips on every read) tells them all in one line at its end.
  long long skippedRanges = 0;
  long long skippedBytes = 0;
};

// Writes the whole lines gathered (with all, everything: the recording's end).
void writeOut(Recorder& r, bool all) {
  const size_t end = all ? r.out.size() : r.out.rfind('\n') + 1;  // npos + 1 is 0
  if (end == 0 || (!all && end < kWriteChunk)) return;
  if (!r.writeFailed && !r.write(r.out.substr(0, end))) r.writeFailed = true;
  r.out.erase(0, end);
}

// The header, before the first event: time 0 is that event's.
void ensureHeader(Recorder& r) {
  if (r.headerDone) return;
  r.headerDone = true;
  r.writer.origin = r.time;
  r.header.timestamp = (r.wallStart + r.time) / 1000000;
  r.out.insert(0, castHeaderLine(r.header));
}

void takeRecord(Recorder& r, const TimelineRecord& record) {
  r.time = std::max(r.time, record.micros);
  r.newEvent = true;
  const bool before = record.cursor < r.start;
  switch (record.kind) {
    case kTimelineResize:
      if (before || !r.headerDone) {  // the size the recording starts with
        r.header.rows = record.rows;
        r.header.cols = record.cols;
        if (before) break;
      }
      ensureHeader(r);
      castResize(r.writer, record.micros, record.rows, record.cols, r.out);
      break;
    case kTimelineInput:
      if (before || !r.options.input) break;
      ensureHeader(r);
      castInput(r.writer, record.micros, record.source, record.text, record.hidden, r.out);
      break;
    case kTimelineMarker:
      if (before) break;
      ensureHeader(r);
      castMarker(r.writer, record.micros, record.text, r.out);
      break;
    default:
      break;
  }
}

void writeOutput(Recorder& r, const char* data, size_t length) {
  ensureHeader(r);
  while (length > 0) {
    if (!r.newEvent && r.eventText >= kMaxEventText) {
      castCloseOutput(r.writer, r.out);
      r.newEvent = true;
    }
    if (r.newEvent) r.eventText = 0;
    const size_t take = std::min(length, kMaxEventText - r.eventText);
    castOutput(r.writer, r.time, data, take, r.out, !r.newEvent);
    r.newEvent = false;
    r.eventText += take;
    data += take;
    length -= take;
    writeOut(r, false);
  }
}

// The output [pos, end), each record among `records` (from index next) taken where its cursor
// comes. Output that is no longer kept is skipped with a warning.
Error streamOutput(Recorder& r, const std::vector<TimelineRecord>& records, size_t& next, int64_t end) {
  auto takeRecordsHere = [&] {
    while (next < records.size() && records[next].cursor <= r.pos) takeRecord(r, records[next++]);
  };
  takeRecordsHere();
  while (r.pos < end) {
    bool gap = false;
    ChunkSink sink;
    sink.header = [&](const CursorReplyHeader& header) {
      gap = header.gap;
      return !gap;
    };
    sink.bytes = [&](const char* data, size_t length) {
      while (length > 0 && r.pos < end) {
        takeRecordsHere();
        const int64_t boundary = next < records.size() ? std::min(records[next].cursor, end) : end;
        const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), boundary - r.pos));
        writeOutput(r, data, take);
        r.pos += static_cast<int64_t>(take);
        data += take;
        length -= take;
      }
      takeRecordsHere();
      return r.pos < end && !r.writeFailed;
    };
    const int64_t from = r.pos;
    const Error error = r.session.read(r.pos, 0, sink, r.cancel);
    if (r.writeFailed) return makeError(ErrorKind::kStopped, "", r.session.name());
    if (gap) {
      SessionStatus status;
      if (Error error = r.session.status(status); !error.ok()) return error;
      const long long tail = status.tailCursor;
      if (r.skippedRanges == 0)
        r.warn("output from cursor " + std::to_string(r.pos) + " to " + std::to_string(tail) +
               " is no longer kept; skipped");
      ++r.skippedRanges;
      r.skippedBytes += std::max<int64_t>(tail - r.pos, 0);
      r.pos = std::max<int64_t>(r.pos, tail);
      takeRecordsHere();
      continue;
    }
    if (!error.ok() && error.kind != ErrorKind::kStopped) return error;
    if (r.pos == from) break;  // nothing more came: never spin
  }
  return Error{};
}

}  // namespace

RecordEnd recordSession(SessionClient& session, const RecordOptions& options,
                        const std::function<bool(const std::string& lines)>& write,
                        const std::function<void(const std::string& warning)>& warn, const CancelToken* cancel) {
  RecordEnd result;
  Recorder r(session, options, write, warn, cancel);
  SessionStatus status;
  if (Error error = session.status(status); !error.ok()) {
    result.error = error;
    return result;
  }
  r.wallStart = status.timeline;
  if (r.wallStart <= 0) {
    result.error = makeError(ErrorKind::kUnsupported,
                             "session '" + session.name() +
                                 "' keeps no timeline (its kor is older than this korctl); a session opened anew does",
                             session.name());
    return result;
  }
  const int64_t tail = std::max<int64_t>(status.tailCursor, 0);
  const int64_t head = std::max<int64_t>(status.headCursor, 0);
  r.start = options.cursor < 0 ? tail : options.cursor;
  if (options.cursor >= 0 && options.cursor < tail) {
    warn("output from cursor " + std::to_string(options.cursor) + " to " + std::to_string(tail) +
         " is no longer kept; the recording starts at " + std::to_string(tail));
    r.start = tail;
  }
  r.pos = r.start;
  r.limit = options.follow ? INT64_MAX : std::max(head, r.start);
  r.header.title = !options.title.empty() ? options.title : !status.title.empty() ? status.title : session.name();
  r.header.shell = status.shellPath;
  r.header.term = status.term;

  int64_t cursor = -1;
  bool first = true, caughtUp = false;
  for (;;) {
    if (cancelRequested(cancel)) break;
    TimelineReply reply;
    Error error = session.timeline(cursor, options.follow && caughtUp ? kFollowWaitMs : 0, kTimelineReplyMax, reply,
                                   cancel);
    if (error.kind == ErrorKind::kCancelled) break;
    if (!error.ok()) {
      // A session that goes away while followed has ended; its recording is complete.
      if (options.follow && !first && (error.kind == ErrorKind::kEnded || error.kind == ErrorKind::kUnreachable))
        result.ended = true;
      else
        result.error = error;
      break;
    }
    if (first) {
      r.header.rows = reply.rows;
      r.header.cols = reply.cols;
    } else if (reply.header.gap && !r.timingGapTold) {
      warn("the recording fell behind the session: some of its resizes, input and markers are no longer kept");
      r.timingGapTold = true;
    }
    first = false;
    // Without follow, records past the head as it was when the recording began are left out.
    std::vector<TimelineRecord>& records = reply.records;
    const auto past = std::find_if(records.begin(), records.end(),
                                   [&](const TimelineRecord& record) { return record.cursor > r.limit; });
    const bool beyondLimit = past != records.end();
    const bool noRecords = records.empty();
    records.erase(past, records.end());
    const int64_t end = std::min(reply.covered, r.limit);
    size_t next = 0;
    error = streamOutput(r, records, next, end);
    for (; next < records.size(); ++next) takeRecord(r, records[next]);
    if (!error.ok()) {
      if (error.kind != ErrorKind::kCancelled) result.error = error;
      break;
    }
    cursor = reply.header.nextCursor;
    if (options.follow) {  // what came goes out now, as whole events
      castCloseOutput(r.writer, r.out);
      r.newEvent = true;
    }
    writeOut(r, options.follow);
    if (r.writeFailed) break;
    caughtUp = noRecords && r.pos >= end;
    if (!options.follow && (beyondLimit || noRecords) && r.pos >= end) break;
    if (options.follow && reply.header.ended && caughtUp) {
      result.ended = true;
      break;
    }
  }
  if (r.skippedRanges > 1)
    warn("in all, " + std::to_string(r.skippedRanges) + " ranges of output, " + std::to_string(r.skippedBytes) +
         " bytes, were no longer kept and were skipped");
  ensureHeader(r);
  castFinish(r.writer, r.out);
  writeOut(r, true);
  if (r.writeFailed) result.error = makeError(ErrorKind::kStopped, "", session.name());
  result.cursor = r.pos;
  return result;
}

}  // namespace kor
