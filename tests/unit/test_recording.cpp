/*
 * Tests for recordSession, which reads a session's output together with the daemon's timeline and
 * writes lines of JSON: a header, then one event per line holding a time, a one-letter code and
 * text. TimedSession appends text to a FakeSession's output and notes when it came in a real
 * Timeline, so each timeline reply is built by timelineReadReply over those same bytes. The hooks
 * beforeRead and onTimeline change the session between reads, to move the kept window, add output
 * or end the session. The record helper parses the written lines back so the tests can check them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FakeSession.h"
#include "client/Recording.h"
#include "kor/Timeline.h"

using namespace kor;
using Json = nlohmann::json;

namespace {

// A fake session with the daemon's own timeline beside its output.
class TimedSession : public FakeSession {
 public:
  Timeline line = makeTimeline(1 << 20, 24, 80);

  // Output that came at a time of the timeline's clock.
  void print(const std::string& text, int64_t micros) {
    // The output's length before appending is the cursor of the text's first byte, so the time is
    // noted before the text is added.
    noteOutputTime(line, static_cast<int64_t>(output.size()), text.size(), line.start + std::chrono::microseconds(micros));
    output += text;
  }
  void event(char kind, int64_t micros, const std::string& text = "", int rows = 0, int cols = 0) {
    TimelineRecord record;
    record.kind = kind;
    // The event is placed at the current output length, which puts it between the output printed
    // before it and the output printed after it.
    record.cursor = static_cast<int64_t>(output.size());
    record.micros = micros;
    record.text = text;
    // This source shows up in the recording as the marker text "input from write (pid 9)".
    record.source = "write (pid 9)";
    record.rows = rows;
    record.cols = cols;
    noteEvent(line, record);
  }
  Error status(SessionStatus& status) override {
    // The status gives the timeline's start in microseconds, the oldest kept cursor and a title,
    // which the recording's header takes its values from.
    extraStatus = "timeline=1700000000000000\ntailCursor=" + std::to_string(oldest) + "\ntitle=vim notes\n";
    return FakeSession::status(status);
  }
  // onTimeline sees how many reads came before this one, and then the count goes up.
  Error timeline(long long cursor, uint32_t, uint32_t maxBytes, TimelineReply& reply, const CancelToken*) override {
    if (onTimeline) onTimeline(timelineReads);
    ++timelineReads;
    // The reply is built from the real timeline, then its ended flag is taken from the fake, so
    // tests can end the session between reads.
    parseTimelineReply(flatten(timelineReadReply(line, static_cast<int64_t>(output.size()), cursor, maxBytes)), reply);
    reply.header.ended = ended;
    return Error{};
  }
  // Called before each timeline read with the number of them so far.
  std::function<void(int reads)> onTimeline;
  int timelineReads = 0;
};

struct Recorded {
  RecordEnd end;
  Json header;
  std::vector<Json> events;
  std::vector<std::string> warnings;
  std::string printed;  // the output events' text
};

// The writer appends to one string and returns true to keep going. The first line is parsed as the
// header and each later line as an event. The text of the "o" events is joined into printed.
Recorded record(SessionClient& session, const RecordOptions& options) {
  Recorded result;
  std::string lines;
  result.end = recordSession(
      session, options, [&](const std::string& more) { lines += more; return true; },
      [&](const std::string& warning) { result.warnings.push_back(warning); });
  std::istringstream in(lines);
  std::string line;
  if (std::getline(in, line)) result.header = Json::parse(line);
  while (std::getline(in, line)) {
    result.events.push_back(Json::parse(line));
    if (result.events.back()[1] == "o") result.printed += result.events.back()[2].get<std::string>();
  }
  return result;
}

// Gives one code letter per event, in order, for example "oormoo".
std::string codes(const Recorded& recorded) {
  std::string text;
  for (const Json& event : recorded.events) text += event[1].get<std::string>();
  return text;
}

}  // namespace

TEST(Recording, OutputResizesAndMarkersComeWhereTheyHappened) {
  TimedSession session;
  session.print("bef", 1000000);
  session.event(kTimelineResize, 1500000, "", 30, 100);  // before the start: the header's size
  session.print("ore\r\n", 1600000);
  session.print("one ", 2000000);
  session.event(kTimelineInput, 2500000, "ls\r");
  session.print("two\r\n", 3000000);
  session.event(kTimelineResize, 3500000, "", 50, 132);
  session.event(kTimelineMarker, 3600000, "run: ls (exit 0)");
  session.print(std::string(kMaxEventText + 10, 'x'), 4000000);

  RecordOptions options;
  options.cursor = 8;  // after "before\r\n"
  const Recorded plain = record(session, options);
  ASSERT_TRUE(plain.end.error.ok()) << plain.end.error.text;
  EXPECT_EQ(plain.end.cursor, static_cast<long long>(session.output.size()));
  EXPECT_EQ(plain.printed, session.output.substr(8));
  EXPECT_EQ(plain.header["width"], 100);
  EXPECT_EQ(plain.header["height"], 30);
  // A start of 1700000000000000 microseconds is 1700000000 seconds. Cursor 8 is the first byte of
  // "one ", printed at 2 s, so the timestamp is 1700000002.
  EXPECT_EQ(plain.header["timestamp"], 1700000002);
  EXPECT_EQ(plain.header["title"], "vim notes");
  EXPECT_EQ(codes(plain), "oormoo");  // input left out; the long burst in two events
  EXPECT_EQ(plain.events[0][0], 0.0);
  EXPECT_EQ(plain.events[1][0], 1.0);
  EXPECT_EQ(plain.events[2][2], "132x50");
  // The resize at 3.5 s, less the 2.0 s start, gives 1.5. Its text is the columns, then "x", then
  // the rows.
  EXPECT_EQ(plain.events[2][0], 1.5);
  EXPECT_EQ(plain.events[4][0], 2.0);
  EXPECT_EQ(plain.events[5][0], 2.0);

  options.input = true;
  options.title = "demo";
  const Recorded withInput = record(session, options);
  // With input on, each input event comes right after a marker naming its source: o, then m and i,
  // then the rest as before.
  EXPECT_EQ(codes(withInput), "omiormoo");
  EXPECT_EQ(withInput.events[1][2], "input from write (pid 9)");
  EXPECT_EQ(withInput.events[2][2], "ls\r");
  EXPECT_EQ(withInput.header["title"], "demo");
}

TEST(Recording, WithoutFollowItEndsAtTheHeadItBeganWith) {
  TimedSession session;
  session.print("first\r\n", 0);
  // More output comes while the recording is made: it is not waited for, nor taken.
  session.beforeRead = [&](int) {
    // This adds "later\r\n" once, after "first\r\n" (7 bytes), so the recording still ends at
    // cursor 7.
    if (session.output.size() < 20) session.print("later\r\n", 5000000);
  };
  RecordOptions options;
  const Recorded recorded = record(session, options);
  ASSERT_TRUE(recorded.end.error.ok());
  EXPECT_EQ(recorded.printed, "first\r\n");
  EXPECT_EQ(recorded.end.cursor, 7);
}

TEST(Recording, FollowTakesWhatComesUntilTheSessionEnds) {
  TimedSession session;
  session.print("a", 0);
  session.onTimeline = [&](int reads) {
    // After two reads a "b" comes at 0.1 s, and after four reads the session ends. Because it is
    // followed, the "b" is recorded too.
    if (reads == 2) session.print("b", 100000);
    if (reads == 4) session.ended = true;
  };
  RecordOptions options;
  options.follow = true;
  const Recorded recorded = record(session, options);
  ASSERT_TRUE(recorded.end.error.ok()) << recorded.end.error.text;
  EXPECT_TRUE(recorded.end.ended);
  EXPECT_EQ(recorded.printed, "ab");
  EXPECT_EQ(codes(recorded), "oo");
  EXPECT_EQ(recorded.events[1][0], 0.1);
}

TEST(Recording, AFollowThatIsStoppedLeavesAWholeRecording) {
  TimedSession session;
  session.print("caf\xC3", 0);  // the recording stops in the middle of a character
  CancelToken stop;
  session.onTimeline = [&](int reads) {
    if (reads == 3) stop.cancel(SIGINT);
  };
  RecordOptions options;
  options.follow = true;
  std::string lines;
  const RecordEnd end = recordSession(
      session, options, [&](const std::string& more) { lines += more; return true; }, [](const std::string&) {}, &stop);
  ASSERT_TRUE(end.error.ok());
  EXPECT_FALSE(end.ended);
  // The dangling first byte of a character is written as a replacement character in an event of
  // its own, so each line stays valid JSON.
  EXPECT_EQ(lines.substr(lines.find('\n') + 1), "[0.000000, \"o\", \"caf\"]\n[0.000000, \"o\", \"\xEF\xBF\xBD\"]\n");
}

TEST(Recording, OutputNoLongerKeptIsSkippedWithAWarning) {
  TimedSession session;
  session.print("0123456789", 0);
  session.print("abcdef", 1000000);
  // The window moves on before the output is read.
  session.beforeRead = [&](int reads) {
    // Cursors 0 to 12 are gone before the first read. Of "abcdef", which starts at cursor 10, only
    // "cdef" is left.
    if (reads == 0) session.oldest = 12;
  };
  RecordOptions options;
  const Recorded recorded = record(session, options);
  ASSERT_TRUE(recorded.end.error.ok());
  ASSERT_EQ(recorded.warnings.size(), 1u);
  EXPECT_NE(recorded.warnings[0].find("output from cursor 0 to 12 is no longer kept"), std::string::npos);
  EXPECT_EQ(recorded.printed, "cdef");
}

TEST(Recording, ManySkippedRangesAreCountedInOneLineAtTheEnd) {
  TimedSession session;
  session.print("0123456789", 0);
  session.print("abcdef", 1000000);
  // The window moves on twice while the recording is behind it.
  session.beforeRead = [&](int reads) {
    if (reads == 0) session.oldest = 5;
    if (reads == 1) session.oldest = 12;
  };
  const Recorded recorded = record(session, RecordOptions{});
  ASSERT_TRUE(recorded.end.error.ok());
  ASSERT_EQ(recorded.warnings.size(), 2u);
  EXPECT_NE(recorded.warnings[0].find("output from cursor 0 to 5 is no longer kept"), std::string::npos);
  // The ranges 0 to 5 and 5 to 12 come to 12 bytes. The first range gets its own warning, and the
  // total is counted in one line at the end.
  EXPECT_EQ(recorded.warnings[1], "in all, 2 ranges of output, 12 bytes, were no longer kept and were skipped");
  EXPECT_EQ(recorded.printed, "cdef");
}

TEST(Recording, ADaemonWithoutATimelineIsToldApart) {
  FakeSession old;
  const Recorded recorded = record(old, RecordOptions{});
  // The plain FakeSession does not get TimedSession's timeline. The error is kUnsupported, and no
  // header line is written.
  EXPECT_EQ(recorded.end.error.kind, ErrorKind::kUnsupported);
  EXPECT_NE(recorded.end.error.text.find("keeps no timeline"), std::string::npos);
  EXPECT_TRUE(recorded.header.is_null());  // nothing written
}
