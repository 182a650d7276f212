/*
 * Times output bursts and session events in two deques that draw from one sequence counter, so a
 * reader can merge them back into the order things happened. noteOutputTime and noteEvent append;
 * events are also dropped against a byte budget, and marks are thinned once they pass markLimit.
 * trimTimeline drops both as the output window's tail advances. Each drop raises droppedBelow,
 * which timelineReady and timelineReadReply use to report a gap to a reader left behind. A reply
 * that hands out the newest mark closes that burst, so the next output starts a mark a waiting
 * reader sees.
 */
#include "kor/Timeline.h"

#include <time.h>

#include <algorithm>

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;

// Used both when adding and when dropping, so eventBytes returns to zero as events leave.
size_t eventCost(const Timeline::Event& event) {
  return sizeof(Timeline::Event) + event.record.source.size() + event.record.text.size();
}

void dropFrontEvent(Timeline& timeline) {
  const Timeline::Event& event = timeline.events.front();
  // The size from the dropped resize becomes the base size, so a reader starting at the kept
  // records still knows the terminal's size before them.
  if (event.record.kind == kTimelineResize) {
    timeline.rows = event.record.rows;
    timeline.cols = event.record.cols;
  }
  timeline.droppedBelow = std::max(timeline.droppedBelow, event.seq + 1);
  timeline.eventBytes -= eventCost(event);
  timeline.events.pop_front();
}

// The older half of the marks keeps every other one (the oldest always).
void thinMarks(Timeline& timeline) {
  std::deque<Timeline::Mark>& marks = timeline.marks;
  const size_t half = marks.size() / 2;
  size_t kept = 1;
  for (size_t i = 1; i < marks.size(); ++i) {
    // Index 0 is never visited, so the oldest mark stays. With six marks, half is 3: index 2 is
    // skipped and 0, 1, 3, 4 and 5 are kept.
    if (i < half && i % 2 == 0) continue;
    marks[kept++] = marks[i];
  }
  marks.resize(kept);
}

}  // namespace

int64_t wallClockMicros() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

Timeline makeTimeline(size_t windowLimit, int rows, int cols) {
  Timeline timeline;
  timeline.start = Clock::now();
  timeline.startWallMicros = wallClockMicros();
  // One mark per KiB of window, with a floor of 1024: a 4 MiB window allows 4096 marks.
  timeline.markLimit = std::max<size_t>(1024, windowLimit / 1024);
  timeline.rows = rows;
  timeline.cols = cols;
  return timeline;
}

int64_t timelineMicros(const Timeline& timeline, Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at - timeline.start).count();
}

bool noteOutputTime(Timeline& timeline, int64_t cursor, size_t length, Clock::time_point at) {
  if (length == 0) return false;
  const int64_t micros = timelineMicros(timeline, at);
  // A read within kBurstMicros of the open burst's mark joins that burst, unless a reply has
  // already handed the mark out.
  if (timeline.burstOpen && !timeline.newestMarkSent && micros - timeline.marks.back().micros < kBurstMicros)
    return false;
  timeline.marks.push_back(Timeline::Mark{timeline.nextSeq++, cursor, micros});
  timeline.burstOpen = true;
  timeline.newestMarkSent = false;
  if (timeline.marks.size() > timeline.markLimit) thinMarks(timeline);
  return true;
}

const TimelineRecord& noteEvent(Timeline& timeline, TimelineRecord record) {
  timeline.burstOpen = false;  // output after it is timed from it on
  timeline.events.push_back(Timeline::Event{timeline.nextSeq++, std::move(record)});
  timeline.eventBytes += eventCost(timeline.events.back());
  while (timeline.eventBytes > timeline.eventLimit && timeline.events.size() > 1) dropFrontEvent(timeline);
  return timeline.events.back().record;
}

void trimTimeline(Timeline& timeline, int64_t tail) {
  std::deque<Timeline::Mark>& marks = timeline.marks;
  // The front goes only while the next mark also starts at or before tail. With marks at 0, 100
  // and 200 and a tail of 150, only mark 0 goes, and mark 100 still times byte 150.
  while (marks.size() >= 2 && marks[1].cursor <= tail) {
    timeline.droppedBelow = std::max(timeline.droppedBelow, marks.front().seq + 1);
    marks.pop_front();
  }
  while (!timeline.events.empty() && timeline.events.front().record.cursor < tail) dropFrontEvent(timeline);
}

bool timelineReady(const Timeline& timeline, int64_t cursor) {
  // A negative cursor reads from record 0.
  if (cursor >= 0 && cursor < timeline.droppedBelow) return true;
  return std::max<int64_t>(cursor, 0) < timeline.nextSeq;
}

ReplyBytes timelineReadReply(const Timeline& timeline, int64_t head, int64_t cursor, uint32_t maxBytes) {
  const int64_t from = std::max<int64_t>(cursor, 0);
  const bool gap = cursor >= 0 && cursor < timeline.droppedBelow;
  auto mark = std::lower_bound(timeline.marks.begin(), timeline.marks.end(), from,
                               [](const Timeline::Mark& m, int64_t seq) { return m.seq < seq; });
  auto event = std::lower_bound(timeline.events.begin(), timeline.events.end(), from,
                                [](const Timeline::Event& e, int64_t seq) { return e.seq < seq; });
  std::string body;
  int64_t next = timeline.nextSeq;
  int64_t covered = head;
  size_t count = 0;
  while (mark != timeline.marks.end() || event != timeline.events.end()) {
    // Marks and events are merged by seq, taking the lower one first.
    const bool takeMark = event == timeline.events.end() || (mark != timeline.marks.end() && mark->seq < event->seq);
    TimelineRecord markRecord;
    if (takeMark) {
      markRecord.cursor = mark->cursor;
      markRecord.micros = mark->micros;
    }
    const TimelineRecord& record = takeMark ? markRecord : event->record;
    const int64_t seq = takeMark ? mark->seq : event->seq;
    // The first record is always taken, even when it alone exceeds maxBytes. When a later record
    // would overflow, next and covered point at it so the reader resumes there.
    if (maxBytes != 0 && count > 0 && body.size() + timelineRecordSize(record) > maxBytes) {
      next = seq;
      covered = record.cursor;
      break;
    }
    appendTimelineRecord(body, record);
    ++count;
    if (takeMark) {
      if (std::next(mark) == timeline.marks.end()) timeline.newestMarkSent = true;
      ++mark;
    } else {
      ++event;
    }
  }
  ReplyBytes reply;
  reply.head = encodeTimelineReplyHead(next, gap, covered, timeline.rows, timeline.cols) + body;
  return reply;
}

}  // namespace kor
