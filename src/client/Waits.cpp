/*
 * Builds the session's waits on top of single reads. readUntilSettled and waitForQuiet read until
 * output stops arriving. followOutput and followExchange both run one follow loop that is driven
 * by a read callback. killSession probes a killed daemon until its socket stops answering. Every
 * loop measures time on the steady clock and carries each reply's next cursor into the following
 * read. Where the daemon serves waiting reads (waitsInDaemon), the wait goes into the read itself;
 * otherwise the settle and follow loops sleep between reads.
 */
#include "client/Waits.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/Durations.h"
#include "base/Paths.h"

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace

// A reply whose header does not decode reads as an empty chunk. Otherwise the data is everything
// after the fixed header size, and the next cursor, gap and ended flag come from the header.
OutputChunk parseOutputReply(const std::string& payload) {
  CursorReplyHeader header;
  if (!decodeCursorReplyHeader(payload, header)) return OutputChunk{};
  return OutputChunk{payload.substr(kCursorReplyHeaderSize), header.nextCursor, header.gap, header.ended};
}

uint32_t waitMillis(std::chrono::steady_clock::duration left) {
  constexpr long long kLongestWaitMs = 10000;
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounding up keeps a wait from ending before the target: 2.4 ms left gives 3, and 1 ns left
  // gives 1. Anything over 10 s is capped, so 25 s left gives 10000.
  const long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<uint32_t>(std::min(ms, kLongestWaitMs));
}

Error readUntilSettled(SessionClient& session, long long& cursor, double timeoutSeconds,
                       const std::function<SettleStep(long long cursor, uint32_t waitMs)>& readOne) {
  const auto start = Clock::now();
  const auto deadline = start + milliseconds(durationMillis(timeoutSeconds));
  const auto quiet = milliseconds(300);
  auto lastOutput = start;
  bool seen = false;
  while (Clock::now() < deadline) {
    const auto now = Clock::now();
    // Before any output a read may wait until the deadline. After output it waits only 1 ms past
    // the quiet window, so the check below sees more than 300 ms. Example: output at t=1000 ms
    // with the deadline at 5000 gives until=1301.
    const auto until = seen ? std::min(deadline, lastOutput + quiet + milliseconds(1)) : deadline;
    const SettleStep step = readOne(cursor, waitMillis(until - now));
    // A failed read returns at once, leaving cursor where the failed read started.
    if (!step.error.ok()) return step.error;
    cursor = step.nextCursor;
    // Output restarts the quiet window. An empty reply ends the loop only once output has been
    // seen and more than 300 ms have passed since, so a session that never prints runs until the
    // deadline.
    if (step.bytes > 0) {
      seen = true;
      lastOutput = Clock::now();
    } else if (seen && Clock::now() - lastOutput > quiet) {
      break;
    }
    if (!session.waitsInDaemon()) usleep(50000);
  }
  // Settling and reaching the deadline both return an empty Error, so the caller cannot tell them
  // apart from the result.
  return Error{};
}

void pauseWhileStreaming(size_t replyBytes) {
  constexpr size_t kStreamingReply = 4096;
  constexpr useconds_t kGatherPause = 1000;
  // A reply of 4096 bytes or more waits 1 ms before the next read; smaller replies go straight on.
  if (replyBytes >= kStreamingReply) usleep(kGatherPause);
}

namespace {

// A waiting read of a follow waits this long at most before it asks again.
constexpr uint32_t kFollowWaitMs = 10000;
// The pause between reads when the daemon does not hold reads open.
constexpr std::chrono::milliseconds kFollowPause{150};

// The loop both follows share: step(waitMs) reads one reply and says whether the session ended
// and whether to go on; between steps it pauses where the daemon does not wait itself.
struct FollowStep {
  bool ended = false;
  bool more = true;
};
// Cancellation is checked before each read. end.cursor moves only after a read succeeds, so on an
// error it still points after the last whole reply.
FollowEnd follow(SessionClient& session, long long cursor, const CancelToken* cancel,
                 const std::function<Error(long long cursor, uint32_t waitMs, long long& next, FollowStep& step)>& read) {
  FollowEnd end;
  end.cursor = cursor;
  for (;;) {
    if (cancelRequested(cancel)) {
      end.error = makeError(ErrorKind::kCancelled, "cancelled", session.name());
      return end;
    }
    FollowStep step;
    const long long from = end.cursor;
    long long next = from;
    end.error = read(from, kFollowWaitMs, next, step);
    if (!end.error.ok()) return end;
    ++end.replies;
    end.cursor = next;
    end.ended = step.ended;
    if (step.ended || !step.more) return end;
    // The bytes passed on are how far the cursor advanced, clamped at 0 so that a cursor moving
    // backwards cannot wrap the unsigned size.
    if (!session.waitsInDaemon()) pauseUnlessCancelled(cancel, kFollowPause);
    else pauseWhileStreaming(static_cast<size_t>(std::max(0LL, next - from)));
  }
}

}  // namespace

FollowEnd followOutput(SessionClient& session, long long cursor, const std::function<ChunkSink()>& sinkForReply,
                       const std::function<bool(const CursorReplyHeader& header)>& replyDone,
                       const CancelToken* cancel) {
  return follow(session, cursor, cancel, [&](long long from, uint32_t waitMs, long long& next, FollowStep& step) {
    ChunkSink sink = sinkForReply();
    CursorReplyHeader header;
    auto passOn = std::move(sink.header);
    // The caller's header callback is wrapped so this code keeps a copy of the header, which gives
    // the next cursor and ended flag after the read. The caller's callback still runs, and its
    // result is passed back.
    sink.header = [&header, &passOn](const CursorReplyHeader& h) {
      header = h;
      return passOn(h);
    };
    Error error = session.read(from, waitMs, sink, cancel);
    if (!error.ok()) return error;
    next = header.nextCursor;
    step.ended = header.ended;
    step.more = replyDone(header);
    return error;
  });
}

FollowEnd followExchange(SessionClient& session, long long cursor,
                         const std::function<bool(const ExchangeReply& reply)>& onReply, const CancelToken* cancel) {
  // One reply object is shared by every read of this follow; each tap fills it again.
  ExchangeReply reply;
  return follow(session, cursor, cancel, [&](long long from, uint32_t waitMs, long long& next, FollowStep& step) {
    Error error = session.tap(from, waitMs, reply, cancel);
    if (!error.ok()) return error;
    next = reply.nextCursor;
    step.ended = reply.ended;
    step.more = onReply(reply);
    return error;
  });
}

QuietEnd waitForQuiet(SessionClient& session, double idleSeconds, double timeoutSeconds, Error& error,
                      const CancelToken* cancel) {
  SessionStatus status;
  error = session.status(status);
  if (!error.ok()) return QuietEnd::kFailed;
  // Starts at the current head, so only output arriving from now on counts; a head of 0 or less
  // starts at 0.
  long long cursor = status.headCursor > 0 ? status.headCursor : 0;
  const auto idle = milliseconds(durationMillis(idleSeconds));
  const auto limit = milliseconds(durationMillis(timeoutSeconds));
  const auto start = Clock::now();
  auto lastOutput = start;
  OutputChunk chunk;
  for (;;) {
    const auto pollStart = Clock::now();
    // The time limit is measured from just after the status call. It is checked before each poll,
    // so a poll that begins inside the limit still runs.
    if (pollStart - start > limit) {
      error = makeError(ErrorKind::kTimedOut, "wait timed out after " + secondsText(timeoutSeconds, 1) + "s",
                        session.name());
      return QuietEnd::kTimedOut;
    }
    error = readChunk(session, cursor, 0, chunk, cancel);
    if (!error.ok()) return QuietEnd::kFailed;
    cursor = chunk.nextCursor;
    // Quiet is timed from the start of the last poll that brought data. Example: idle 2 s and data
    // at t=1.0 s returns kQuiet at the first empty poll at or after t=3.0 s. With no output at
    // all, it returns at the first empty poll at or after idle has passed since start.
    if (!chunk.data.empty()) lastOutput = pollStart;
    else if (pollStart - lastOutput >= idle) return QuietEnd::kQuiet;
    // A true result means the pause was cut short by cancellation.
    if (pauseUnlessCancelled(cancel, milliseconds(50))) {
      error = makeError(ErrorKind::kCancelled, "cancelled", session.name());
      return QuietEnd::kFailed;
    }
  }
}

namespace {

// Once the daemon is gone: whether processes the session started outlived it.
Error survivorsOf(const SocketSession& session) {
  const std::vector<long long> survivors = readGoneSurvivors(session.name());
  if (survivors.empty()) return Error{};
  std::string pids;
  // Joins the pids with single spaces: one survivor gives "1 process ... (pid 42)", two give "2
  // processes ... (pid 42 43)".
  for (long long pid : survivors) pids += (pids.empty() ? "" : " ") + std::to_string(pid);
  return makeError(ErrorKind::kFailed,
                   "session '" + session.name() + "' ended, but " + std::to_string(survivors.size()) +
                       (survivors.size() == 1 ? " process" : " processes") + " it started outlived the kill (pid " +
                       pids + ")",
                   session.name());
}

}  // namespace

Error killSession(SocketSession& session, double waitSeconds) {
  Error error = session.kill();
  // Written as !(waitSeconds > 0) so that zero, negative values and NaN all return straight after
  // the kill without probing.
  if (!error.ok() || !(waitSeconds > 0)) return error;
  const auto deadline = Clock::now() + milliseconds(durationMillis(waitSeconds));
  for (;;) {
    // The daemon refuses connections once it has ended what the session started.
    if (!session.alive()) return survivorsOf(session);
    // Liveness is checked before the deadline, so a daemon that goes away in the last interval is
    // still reported as gone.
    if (Clock::now() >= deadline) {
      return makeError(ErrorKind::kTimedOut,
                       "session '" + session.name() + "' still alive " + secondsText(waitSeconds, 0) + "s after kill",
                       session.name());
    }
    usleep(100000);
  }
}

}  // namespace kor
