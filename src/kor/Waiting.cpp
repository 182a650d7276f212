#include "kor/Waiting.h"

#include <algorithm>

#include "kor/Dispatch.h"
#include "kor/ScreenRequests.h"
#include "kor/Ended.h"

namespace kor {

namespace {

bool readReady(const Session& session, const WaitRead& read) {
  switch (read.readType) {
    case kSniff:
      return exchangeReady(session.exchange, read.cursor);
    case kTimeline:
      return timelineReady(session.timeline, read.cursor);
    default:
      return outputReady(session.output, read.cursor);
  }
}

// A read's reply; once the session has ended, every reply says so (the ended flag).
ReplyBytes readReply(const Session& session, const WaitRead& read) {
  ReplyBytes reply;
  switch (read.readType) {
    case kSniff:
      reply = exchangeReadReply(session.exchange, read.cursor, read.maxBytes);
      break;
    case kTimeline:
      reply = timelineReadReply(session.timeline, session.output.head, read.cursor, read.maxBytes);
      break;
    default:
      reply = outputReadReply(session.output, read.cursor, read.maxBytes);
  }
  if (session.ended.ended) reply.head[8] = static_cast<char>(reply.head[8] | kReplyEnded);
  return reply;
}

// Replies not yet taken by their clients hold at most a window's worth together; a reply that
// fits in nothing else still goes, alone.
bool roomFor(const Session& session, size_t size) {
  const size_t held = heldReplyBytes(session.clients);
  return held == 0 || held + size <= std::max(kMinHeldReplyBytes, session.output.limit);
}

bool readsWaitForRoom(const Session& session) {
  return std::any_of(session.clients.begin(), session.clients.end(), [](const Client& c) { return c.needsRoom; });
}

// Answers the read now, or, when its reply has no room or earlier reads still wait for room,
// queues it behind them (its wait for room is bounded like any wait). True when answered.
bool answerRead(Session& session, Client& client, const WaitRead& read, bool readsAhead) {
  // An output read's bytes are gathered only for a reply that goes: an ended session reads them
  // in from its file.
  const bool outputRead = read.readType != kSniff && read.readType != kTimeline;
  ReplyBytes reply = outputRead ? ReplyBytes{} : readReply(session, read);
  const size_t size = outputRead ? outputReadReplySize(session.output, read.cursor, read.maxBytes) : replySize(reply);
  if (readsAhead || !roomFor(session, size)) {
    client.waiting = read;
    if (!client.needsRoom) {
      unpark(client);
      client.needsRoom = true;
      park(client, kMaxReadWait);
    }
    return false;
  }
  unpark(client);
  if (outputRead) reply = readReply(session, read);
  // Every read reply says that waiting reads are served (see kWaitRead).
  queueReply(client, kWaitRead, std::move(reply));
  return true;
}

constexpr uint32_t kMostTail = 1024 * 1024;

// When the quiet a wait counts began.
Clock::time_point quietBegan(const Session& session, const Client& client) {
  return std::max(session.terminal.lastOutput, client.quietSince);
}

// The outcome the quiet wait has reached, or -1 while it waits.
int quietOutcome(const Session& session, const Client& client, Clock::time_point now) {
  const WaitQuiet& quiet = client.quiet;
  if ((quiet.flags & kQuietOrPrompt) && promptState(session.terminal.marks) == 1) return kPromptReached;
  if (now - quietBegan(session, client) >= std::chrono::milliseconds(quiet.quietMs)) return kQuietReached;
  return -1;
}

void answerQuiet(Session& session, Client& client, uint8_t outcome) {
  unpark(client);
  const OutputBuffer& output = session.output;
  const int64_t oldest = tailCursor(output);
  const int64_t from = std::max(oldest, output.head - static_cast<int64_t>(std::min(client.quiet.tailMax, kMostTail)));
  ReplyBytes reply;
  reply.head = encodeQuietReplyHead(outcome, encodeStatusRecord(statusOf(session)), from);
  if (from < output.head) windowPieces(output, static_cast<size_t>(from - oldest), reply.pieces);
  queueReply(client, kWaitQuiet, std::move(reply));
}

}  // namespace

void serveRead(Session& session, Client& client, const WaitRead& read) {
  if (read.waitMs == 0 || readReady(session, read)) {
    answerRead(session, client, read, readsWaitForRoom(session));
    return;
  }
  client.waiting = read;
  // Nothing more comes from an ended session: a reader learns it (the ended flag) soon, while
  // one that does not know the flag still asks only a few times a second.
  park(client, session.ended.ended ? std::min<Clock::duration>(std::chrono::milliseconds(read.waitMs), kEndedReadWait)
                                   : std::chrono::milliseconds(read.waitMs));
}

void serveWaitQuiet(Session& session, Client& client) {
  client.quiet = decodeWaitQuiet(client.reader.payload.data());
  client.quietSince = client.quiet.flags & kQuietSinceAsked ? Clock::now() : Clock::time_point::min();
  if (session.ended.ended) return answerQuiet(session, client, kSessionEnded);
  const int outcome = quietOutcome(session, client, Clock::now());
  if (outcome >= 0) return answerQuiet(session, client, static_cast<uint8_t>(outcome));
  if (client.quiet.waitMs == 0) return answerQuiet(session, client, kWaitOver);
  park(client, std::chrono::milliseconds(client.quiet.waitMs));
}

void answerWaiters(Session& session, bool all) {
  const auto now = Clock::now();
  bool readsAhead = false;  // a read earlier in line still waits for room
  for (Client& client : session.clients) {
    if (!isParked(client)) continue;
    if (client.reader.type == kScreen) {
      answerScreenWait(session, client, all);
      continue;
    }
    const bool over = now >= client.waitingUntil;
    if (all) {  // the session ends: everyone hears what there is
      if (client.reader.type == kWaitQuiet) {
        answerQuiet(session, client, kSessionEnded);
      } else {
        unpark(client);
        queueReply(client, kWaitRead, readReply(session, client.waiting));
      }
    } else if (client.reader.type == kWaitQuiet) {
      const int outcome = quietOutcome(session, client, now);
      if (outcome >= 0 || over) answerQuiet(session, client, static_cast<uint8_t>(outcome >= 0 ? outcome : kWaitOver));
    } else if (client.needsRoom) {
      if (answerRead(session, client, client.waiting, readsAhead)) continue;
      if (!over) {
        readsAhead = true;
        continue;
      }
      unpark(client);
      queueError(client, "the session holds " + std::to_string(heldReplyBytes(session.clients)) +
                             " bytes of replies its clients have not taken yet; try again");
    } else if (over || readReady(session, client.waiting)) {
      if (!answerRead(session, client, client.waiting, readsAhead)) readsAhead = true;
    }
  }
}

Clock::time_point waiterDue(const Session& session, const Client& client) {
  const Clock::time_point due = clientDeadline(client);
  if (!isParked(client) || client.reader.type != kWaitQuiet) return due;
  return std::min(due, quietBegan(session, client) + std::chrono::milliseconds(client.quiet.quietMs));
}

}  // namespace kor
