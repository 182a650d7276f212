#pragma once
// The waits built on a session's reads: until output settles, until it goes quiet, and the
// pacing they share (a waiting read in the daemon where it serves them, a pause otherwise).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "client/Session.h"

namespace kor {

// A payload shorter than 9 bytes reads as no bytes, next cursor 0, gap clear.
OutputChunk parseOutputReply(const std::string& payload);

// The wait of a waiting read that is to end by a time `left` from now: whole milliseconds,
// rounded up so a wait never ends early (at least 1, at most 10 s), 0 when none is left.
uint32_t waitMillis(std::chrono::steady_clock::duration left);

// Between the waiting reads that follow a stream: a reply of a pty read's worth or more (output
// is streaming in) is followed by a 1 ms pause so the output gathers, else a read would go out,
// on a connection of its own, for every read the daemon makes of the terminal (and take its time
// between them). What comes next is seen at most that much later.
void pauseWhileStreaming(size_t replyBytes);

// One read of readUntilSettled: an error stops it; bytes is how many raw bytes the reply
// carried.
struct SettleStep {
  Error error;
  size_t bytes = 0;
  long long nextCursor = 0;
};
// Reads on from cursor until output has arrived and then stayed away for 300 ms, or the time
// limit passes, each read through readOne(cursor, waitMs): where the daemon serves waiting reads
// each one waits for output until the quiet period or the time limit would end, else the loop
// pauses 50 ms between reads. The error of a failed read; cursor ends as the next cursor after
// the last read.
Error readUntilSettled(SessionClient& session, long long& cursor, double timeoutSeconds,
                       const std::function<SettleStep(long long cursor, uint32_t waitMs)>& readOne);

// How a follow ended: ok with ended set when the session's shell ended (everything it printed
// was handed over), ok when the caller said stop, the error of a read that failed, or
// kCancelled. replies counts the replies that arrived whole before it stopped.
struct FollowEnd {
  Error error;
  bool ended = false;
  long long cursor = 0;  // the next cursor after the last whole reply
  int replies = 0;
};
// Follows the session's output from cursor: one read after another, each into the sink that
// sinkForReply gives (waiting reads of up to 10 s where the daemon serves them, else a read
// every 150 ms); after each whole reply, replyDone(header) says whether to go on.
FollowEnd followOutput(SessionClient& session, long long cursor, const std::function<ChunkSink()>& sinkForReply,
                       const std::function<bool(const CursorReplyHeader& header)>& replyDone,
                       const CancelToken* cancel = nullptr);
// Follows the session's exchange record from cursor likewise, each reply to onReply.
FollowEnd followExchange(SessionClient& session, long long cursor,
                         const std::function<bool(const ExchangeReply& reply)>& onReply,
                         const CancelToken* cancel = nullptr);

// How a wait for quiet ended.
enum class QuietEnd { kQuiet, kTimedOut, kFailed };
// Polls every 50 ms from the current head until no output came for idleSeconds, or
// timeoutSeconds pass; error says why a read failed (kCancelled when cancel was set).
QuietEnd waitForQuiet(SessionClient& session, double idleSeconds, double timeoutSeconds, Error& error,
                      const CancelToken* cancel = nullptr);

// Force-stops the daemon; then, when waitSeconds > 0, probes every 100 ms until its socket no
// longer answers (kTimedOut with the message when it outlives the wait), which it does once it
// has ended what the session started (kFailed naming the processes that outlived it).
Error killSession(SocketSession& session, double waitSeconds);

}  // namespace kor
