#pragma once
// When things happened in the session, kept beside its output window so that the session can
// be replayed as it looked: where each burst of output began and when (reads of the terminal
// that follow within a couple of milliseconds join the burst, so a stream of output costs a
// few hundred marks a second, not one per read), when the terminal took a new size, what was
// typed and by whom, and markers. Every record is numbered in the order things happened (a
// reader's timeline cursor). Records go as the output they stand beside leaves the window;
// when there are more marks than the window's size allows, the older half loses every other one
// (older times get coarser, none are lost from the window's reach); input and markers, which
// carry bytes, are bounded like the exchange record.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "base/Wire.h"
#include "kor/ByteChain.h"

namespace kor {

// Reads of the terminal within this long of a burst's first read belong to the burst.
constexpr int64_t kBurstMicros = 2000;
constexpr size_t kDefaultTimelineEventBytes = 4u * 1024 * 1024;

struct Timeline {
  std::chrono::steady_clock::time_point start;  // time 0 of the records
  int64_t startWallMicros = 0;                  // the same, in microseconds since the epoch
  struct Mark {
    int64_t seq;
    int64_t cursor;
    int64_t micros;
  };
  struct Event {
    int64_t seq;
    TimelineRecord record;
  };
  std::deque<Mark> marks;    // output bursts, oldest first
  std::deque<Event> events;  // resizes, input, markers, oldest first
  size_t markLimit = 1024;
  size_t eventLimit = kDefaultTimelineEventBytes;
  size_t eventBytes = 0;     // what the events account for against their limit
  int64_t nextSeq = 0;
  int64_t droppedBelow = 0;  // records numbered below this that were dropped (a reader there has a gap)
  int rows = 24;             // the size before the oldest resize kept
  int cols = 80;
  bool burstOpen = false;    // the newest mark still takes the output that follows
  // A reply handed out the newest mark: the output that follows starts a mark of its own, so a
  // reader waiting for more is woken by it.
  mutable bool newestMarkSent = false;
};

// The wall-clock time now, in microseconds since the epoch.
int64_t wallClockMicros();
// A timeline that starts now, for a window of windowLimit bytes and a terminal of this size.
Timeline makeTimeline(size_t windowLimit, int rows, int cols);
int64_t timelineMicros(const Timeline& timeline, std::chrono::steady_clock::time_point at);

// Output [cursor, cursor + length) was read at `at`. True when it began a burst (a new mark).
bool noteOutputTime(Timeline& timeline, int64_t cursor, size_t length, std::chrono::steady_clock::time_point at);
// A resize, input or marker, at output cursor `cursor`; returns the record as kept.
const TimelineRecord& noteEvent(Timeline& timeline, TimelineRecord record);
// Drops what stands beside output that has left the window (everything before tail, but the
// mark that gives the time of the byte at tail).
void trimTimeline(Timeline& timeline, int64_t tail);

// Whether a timeline read at cursor would get records or a gap now.
bool timelineReady(const Timeline& timeline, int64_t cursor);
// Payload of a timeline read reply (see kTimeline); head is the output head.
ReplyBytes timelineReadReply(const Timeline& timeline, int64_t head, int64_t cursor, uint32_t maxBytes = 0);

}  // namespace kor
