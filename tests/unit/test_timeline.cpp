#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/Wire.h"
#include "kor/Timeline.h"

using namespace kor;

namespace {

using Clock = std::chrono::steady_clock;

// The timeline's own clock, moved by hand.
Clock::time_point at(const Timeline& timeline, int64_t micros) { return timeline.start + std::chrono::microseconds(micros); }

TimelineRecord input(int64_t cursor, int64_t micros, const std::string& text, bool hidden = false) {
  TimelineRecord record;
  record.kind = kTimelineInput;
  record.cursor = cursor;
  record.micros = micros;
  record.source = "write (pid 7)";
  record.text = text;
  record.hidden = hidden;
  return record;
}

TimelineReply readAt(const Timeline& timeline, int64_t head, int64_t cursor, uint32_t maxBytes = 0) {
  TimelineReply reply;
  EXPECT_TRUE(parseTimelineReply(flatten(timelineReadReply(timeline, head, cursor, maxBytes)), reply));
  return reply;
}

std::string kinds(const TimelineReply& reply) {
  std::string text;
  for (const TimelineRecord& record : reply.records) text += record.kind;
  return text;
}

}  // namespace

TEST(Timeline, BurstsOfOutputAreOneMarkAndEventsComeInOrder) {
  Timeline timeline = makeTimeline(1 << 20, 24, 80);
  EXPECT_TRUE(noteOutputTime(timeline, 0, 10, at(timeline, 100)));
  EXPECT_FALSE(noteOutputTime(timeline, 10, 10, at(timeline, 100 + kBurstMicros - 1)));  // the same burst
  EXPECT_TRUE(noteOutputTime(timeline, 20, 5, at(timeline, 100 + kBurstMicros)));
  EXPECT_FALSE(noteOutputTime(timeline, 25, 0, at(timeline, 50000)));  // nothing read
  noteEvent(timeline, input(25, 60000, "ls\r"));
  // Output right after an event starts a mark of its own, however soon.
  EXPECT_TRUE(noteOutputTime(timeline, 25, 3, at(timeline, 60001)));
  TimelineRecord resize;
  resize.kind = kTimelineResize;
  resize.cursor = 28;
  resize.micros = 70000;
  resize.rows = 50;
  resize.cols = 132;
  noteEvent(timeline, resize);

  const TimelineReply all = readAt(timeline, 28, -1);
  EXPECT_EQ(kinds(all), "ooior");
  EXPECT_EQ(all.header.nextCursor, 5);
  EXPECT_FALSE(all.header.gap);
  EXPECT_EQ(all.covered, 28);
  EXPECT_EQ(all.rows, 24);
  EXPECT_EQ(all.cols, 80);
  EXPECT_EQ(all.records[1].cursor, 20);
  EXPECT_EQ(all.records[1].micros, 100 + kBurstMicros);
  EXPECT_EQ(all.records[2].source, "write (pid 7)");
  EXPECT_EQ(all.records[2].text, "ls\r");
  EXPECT_EQ(all.records[4].rows, 50);
  EXPECT_EQ(all.records[4].cols, 132);

  // From a cursor on; past the newest record nothing, and the next cursor is the end.
  EXPECT_EQ(kinds(readAt(timeline, 28, 3)), "or");
  const TimelineReply past = readAt(timeline, 28, 9);
  EXPECT_TRUE(past.records.empty());
  EXPECT_EQ(past.header.nextCursor, 5);
  EXPECT_FALSE(timelineReady(timeline, 5));
  EXPECT_TRUE(timelineReady(timeline, 4));
}

TEST(Timeline, ALimitedReplyCarriesWholeRecordsAndSaysHowFarTheyCover) {
  Timeline timeline = makeTimeline(1 << 20, 24, 80);
  noteOutputTime(timeline, 0, 10, at(timeline, 0));
  noteEvent(timeline, input(10, 5000, std::string(100, 'x')));
  noteOutputTime(timeline, 10, 10, at(timeline, 6000));
  // The first record fits; the input does not: the reply stops before it, covering up to it.
  TimelineReply first = readAt(timeline, 20, -1, kTimelineRecordHeadSize + 10);
  EXPECT_EQ(kinds(first), "o");
  EXPECT_EQ(first.header.nextCursor, 1);
  EXPECT_EQ(first.covered, 10);
  // A record larger than the limit still goes, alone.
  TimelineReply second = readAt(timeline, 20, first.header.nextCursor, 10);
  EXPECT_EQ(kinds(second), "i");
  EXPECT_EQ(second.covered, 10);
  TimelineReply third = readAt(timeline, 20, second.header.nextCursor, 10);
  EXPECT_EQ(kinds(third), "o");
  EXPECT_EQ(third.covered, 20);
}

TEST(Timeline, AReaderThatSawTheNewestMarkIsWokenByTheOutputThatFollows) {
  Timeline timeline = makeTimeline(1 << 20, 24, 80);
  noteOutputTime(timeline, 0, 5, at(timeline, 0));
  const TimelineReply reply = readAt(timeline, 5, -1);
  EXPECT_FALSE(timelineReady(timeline, reply.header.nextCursor));
  // Within the burst, but the reader has had its mark: a new one, so its waiting read is answered.
  EXPECT_TRUE(noteOutputTime(timeline, 5, 5, at(timeline, 10)));
  EXPECT_TRUE(timelineReady(timeline, reply.header.nextCursor));
  EXPECT_FALSE(noteOutputTime(timeline, 10, 5, at(timeline, 20)));
}

TEST(Timeline, RecordsLeaveWithTheOutputTheyStandBeside) {
  Timeline timeline = makeTimeline(1 << 20, 24, 80);
  noteOutputTime(timeline, 0, 100, at(timeline, 0));
  TimelineRecord resize;
  resize.kind = kTimelineResize;
  resize.cursor = 100;
  resize.rows = 40;
  resize.cols = 120;
  noteEvent(timeline, resize);
  noteOutputTime(timeline, 100, 100, at(timeline, 10000));
  noteOutputTime(timeline, 200, 100, at(timeline, 20000));

  trimTimeline(timeline, 150);  // the byte at 150 is timed by the mark at 100: it stays
  TimelineReply kept = readAt(timeline, 300, -1);
  EXPECT_EQ(kinds(kept), "oo");
  EXPECT_EQ(kept.records[0].cursor, 100);
  EXPECT_EQ(kept.rows, 40);  // the resize that went is the size before the first record kept
  EXPECT_EQ(kept.cols, 120);
  // A reader still at a record that went has a gap; -1 never has one.
  EXPECT_TRUE(readAt(timeline, 300, 0).header.gap);
  EXPECT_TRUE(timelineReady(timeline, 0));
  EXPECT_FALSE(readAt(timeline, 300, 2).header.gap);
}

TEST(Timeline, MarksAreThinnedOutNotDroppedAndEventsAreBounded) {
  Timeline timeline = makeTimeline(0, 24, 80);
  ASSERT_EQ(timeline.markLimit, 1024u);
  for (int i = 0; i < 5000; ++i) noteOutputTime(timeline, i, 1, at(timeline, i * 10000));
  EXPECT_LE(timeline.marks.size(), 1024u);
  EXPECT_EQ(timeline.marks.front().cursor, 0);  // the oldest time is kept
  EXPECT_EQ(timeline.marks.back().cursor, 4999);
  EXPECT_EQ(timeline.droppedBelow, 0);  // thinning loses precision, not records a reader could miss
  for (size_t i = 1; i < timeline.marks.size(); ++i) ASSERT_LT(timeline.marks[i - 1].cursor, timeline.marks[i].cursor);

  timeline.eventLimit = 3 * (sizeof(Timeline::Event) + 100 + 13);
  for (int i = 0; i < 10; ++i) noteEvent(timeline, input(5000, 0, std::string(100, 'a' + i)));
  EXPECT_EQ(timeline.events.size(), 3u);
  EXPECT_EQ(timeline.events.back().record.text[0], 'j');
  EXPECT_GT(timeline.droppedBelow, 0);
}

TEST(TimelineWire, RecordsOfAnUnknownKindOrCutShortAreSkipped) {
  std::string payload = encodeTimelineReplyHead(3, false, 40, 24, 80);
  TimelineRecord marker;
  marker.kind = kTimelineMarker;
  marker.cursor = 10;
  marker.text = "run started";
  appendTimelineRecord(payload, marker);
  TimelineRecord future = marker;
  future.kind = 'z';  // a kind this reader does not know, with a body
  appendTimelineRecord(payload, future);
  payload += std::string("z\0\0\0\0\0\0\0\0", 9);  // a record cut short: ignored
  TimelineRecord hidden = input(20, 1, "", true);
  std::string withHidden = payload.substr(0, payload.size() - 9);
  appendTimelineRecord(withHidden, hidden);

  TimelineReply reply;
  ASSERT_TRUE(parseTimelineReply(payload, reply));
  ASSERT_EQ(reply.records.size(), 1u);
  EXPECT_EQ(reply.records[0].text, "run started");
  ASSERT_TRUE(parseTimelineReply(withHidden, reply));
  ASSERT_EQ(reply.records.size(), 2u);
  EXPECT_TRUE(reply.records[1].hidden);
  EXPECT_EQ(reply.records[1].text, "");
  EXPECT_FALSE(parseTimelineReply(payload.substr(0, kTimelineReplyHeadSize - 1), reply));
}

TEST(TimelineWire, SourcedInputCarriesItsSourceBeforeTheBytes) {
  const std::string payload = encodeSourcedInputHead(true, "mcp session_write\n\x01") + "s3cret\n";
  bool hidden = false;
  std::string source;
  size_t at = 0;
  ASSERT_TRUE(decodeSourcedInputHead(payload, hidden, source, at));
  EXPECT_TRUE(hidden);
  EXPECT_EQ(source, "mcp session_write??");  // control bytes never reach a record
  EXPECT_EQ(payload.substr(at), "s3cret\n");
  EXPECT_EQ(cleanInputSource(std::string(100, 'w')).size(), kMaxInputSourceLength);
  EXPECT_FALSE(decodeSourcedInputHead(std::string("\0\5ab", 4), hidden, source, at));  // names more than it holds
  EXPECT_FALSE(decodeSourcedInputHead(std::string(1, '\0'), hidden, source, at));
}
