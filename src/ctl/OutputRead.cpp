/*
 * Reads a session's output from its daemon by cursor. A request is a plain read (kReadOutput with
 * the cursor), or a kWaitRead that lets the daemon hold the reply up to waitMs, once the reader
 * knows the daemon takes those (waitRead, set by a status record or a kWaitRead reply) and a wait
 * is asked for. Each reply is a fixed-size cursor header, then output bytes. receiveOutput splits
 * a reply into a ChunkSink's header and bytes calls; chunkSink collects them into an OutputChunk,
 * and ChunkPrinter writes them to standard output, stripped or cleaned. readUntilSettled repeats
 * reads until output goes quiet or its time is up.
 */
#include "ctl/OutputRead.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/ControlClient.h"
#include "base/Durations.h"
#include "base/StatusRecord.h"
#include "base/StdoutWriter.h"
#include "text/Strip.h"

namespace kor {

std::string encodeCursor(long long cursor) { return encodeInt64(cursor); }

OutputChunk parseOutputReply(const std::string& payload) {
  CursorReplyHeader header;
  // A payload too short or malformed for the header gives an empty default chunk, not a failure.
  if (!decodeCursorReplyHeader(payload, header)) return OutputChunk{};
  return OutputChunk{payload.substr(kCursorReplyHeaderSize), header.nextCursor, header.gap};
}

bool fetchOutput(const Endpoint& session, long long cursor, OutputChunk& chunk, bool quiet) {
  uint8_t replyType = 0;
  std::string reply;
  if (!controlExchange(session, kReadOutput, encodeCursor(cursor), replyType, reply, quiet)) return false;
  chunk = parseOutputReply(reply);
  return true;
}

bool fetchScreen(const Endpoint& session, bool attributes, ScreenImage& screen, const char* command) {
  uint8_t replyType = 0;
  std::string reply;
  // One flag byte: kScreenAttributes asks for the screen with its attributes, 0 for the text
  // alone.
  const std::string flags(1, static_cast<char>(attributes ? kScreenAttributes : 0));
  if (!controlExchange(session, kScreen, flags, replyType, reply, false)) {
    if (replyType == kErrorReply && reply.rfind("unknown request type", 0) == 0)
      std::fprintf(stderr, "korctl %s: the daemon of '%s' does not answer screen requests (a kor older than this korctl)\n",
                   command, session.name.c_str());
    return false;
  }
  if (decodeScreenReply(reply, screen)) return true;
  std::fprintf(stderr, "korctl %s: malformed screen reply from '%s'\n", command, session.name.c_str());
  return false;
}

void noteStatusRecord(OutputReader& reader, const std::string& record) {
  if (parseStatusRecord(record)[kWaitReadField] == "1") reader.waitRead = true;
}

namespace {

// A wait read needs both a positive waitMs and a daemon known to take them; with waitMs 0 a plain
// read goes even to such a daemon.
bool isWaiting(const OutputReader& reader, uint32_t waitMs) { return waitMs > 0 && reader.waitRead; }

}  // namespace

int sendOutputRead(OutputReader& reader, long long cursor, uint32_t waitMs, bool quiet) {
  const bool waiting = isWaiting(reader, waitMs);
  return sendRequest(reader.session, waiting ? kWaitRead : kReadOutput,
                     waiting ? encodeWaitRead(WaitRead{kReadOutput, cursor, waitMs}) : encodeCursor(cursor), quiet);
}

bool receiveOutput(OutputReader& reader, int fd, const ChunkSink& sink, bool quiet, ReplyFailure* failure) {
  std::string head;  // the reply's cursor header, as it comes in
  bool headerTaken = false;
  // The header may arrive split over several calls: its bytes gather in head until
  // kCursorReplyHeaderSize, then it is decoded and given to the sink once, before any output. The
  // rest of that block goes on as output. A false from the sink ends the reply.
  auto payload = [&](const char* data, size_t length) {
    if (!headerTaken) {
      const size_t take = std::min(length, kCursorReplyHeaderSize - head.size());
      head.append(data, take);
      data += take;
      length -= take;
      if (head.size() < kCursorReplyHeaderSize) return true;
      headerTaken = true;
      CursorReplyHeader header;
      decodeCursorReplyHeader(head, header);
      if (!sink.header(header)) return false;
    }
    return length == 0 || sink.bytes(data, length);
  };
  uint8_t replyType = 0;
  if (!receiveReply(reader.session, fd, replyType, payload, quiet, failure)) return false;
  // From then on this reader sends wait reads.
  if (replyType == kWaitRead) reader.waitRead = true;
  // A reply ending before a full header still hands the sink one default header.
  return headerTaken || sink.header(CursorReplyHeader{});
}

bool streamOutput(OutputReader& reader, long long cursor, uint32_t waitMs, const ChunkSink& sink, bool quiet,
                  ReplyFailure* failure) {
  int fd = sendOutputRead(reader, cursor, waitMs, quiet);
  return fd >= 0 && receiveOutput(reader, fd, sink, quiet, failure);
}

// Rounds up and caps at 10 s: 2.3 ms left waits 3 ms, 25 s waits 10000 ms, and none left waits 0.
uint32_t waitMillis(std::chrono::steady_clock::duration left) {
  constexpr long long kLongestWaitMs = 10000;
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<uint32_t>(std::min(ms, kLongestWaitMs));
}

ChunkSink chunkSink(OutputChunk& chunk) {
  // The sink holds chunk by reference, so chunk must outlive it.
  chunk.data.clear();
  ChunkSink sink;
  sink.header = [&chunk](const CursorReplyHeader& header) {
    chunk.nextCursor = header.nextCursor;
    chunk.gap = header.gap;
    return true;
  };
  sink.bytes = [&chunk](const char* data, size_t length) {
    chunk.data.append(data, length);
    return true;
  };
  return sink;
}

bool fetchOutput(OutputReader& reader, long long cursor, uint32_t waitMs, OutputChunk& chunk, bool quiet) {
  return streamOutput(reader, cursor, waitMs, chunkSink(chunk), quiet);
}

bool readUntilSettled(OutputReader& reader, long long& cursor, double timeoutSeconds,
                      const std::function<SettleStep(long long cursor, uint32_t waitMs)>& readOne) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const auto start = Clock::now();
  const auto deadline = start + milliseconds(durationMillis(timeoutSeconds));
  const auto quiet = milliseconds(300);
  auto lastOutput = start;
  bool seen = false;
  while (Clock::now() < deadline) {
    const auto now = Clock::now();
    // Before any output, a read may wait until the deadline; after output, until 301 ms past the
    // last bytes, so that an empty read then finds more than 300 ms of quiet. Example: bytes at
    // 1.0 s, an empty read returning at 1.301 s ends the loop.
    const auto until = seen ? std::min(deadline, lastOutput + quiet + milliseconds(1)) : deadline;
    const SettleStep step = readOne(cursor, waitMillis(until - now));
    if (!step.ok) return false;
    cursor = step.nextCursor;
    if (step.bytes > 0) {
      seen = true;
      lastOutput = Clock::now();
    } else if (seen && Clock::now() - lastOutput > quiet) {
      break;
    }
    // Without waits on the daemon's side each read returns at once; the 50 ms pause keeps the loop
    // from spinning.
    if (!reader.waitRead) usleep(50000);
  }
  return true;
}

namespace {

const char* const kGapWarning = "korctl: warning: cursor fell behind; output gap skipped\n";

}  // namespace

ChunkSink ChunkPrinter::sink() {
  // Each sink() starts a reply afresh, resetting the counts, the stripper and the cleaner. The
  // sink captures this, so the printer must outlive it.
  bytesSeen = bytesWritten = 0;
  writeFailed = false;
  stripper = AnsiStripper{};
  cleaner = TextCleaner{};
  ChunkSink sink;
  sink.header = [this](const CursorReplyHeader& h) {
    header = h;
    if (header.gap && !warnOnlyWithBytes) std::fputs(kGapWarning, stderr);
    return true;
  };
  sink.bytes = [this](const char* data, size_t length) {
    // With warnOnlyWithBytes the gap warning waits for the first output bytes, so a gap that
    // brings no output warns nothing.
    if (bytesSeen == 0 && header.gap && warnOnlyWithBytes) std::fputs(kGapWarning, stderr);
    bytesSeen += length;
    if (clean) {
      cleaner.feed(data, length);
      // Only the text the cleaner has settled is written; the rest waits for more bytes or
      // finish().
      const bool written = cleaner.finished.empty() || writeStdout(cleaner.finished);
      bytesWritten += cleaner.finished.size();
      cleaner.finished.clear();
      writeFailed = !written;
      return written;
    }
    if (strip) {
      stripper.feed(data, length);
      // Only the settled prefix is written; an unfinished escape sequence stays in the stripper
      // for the next chunk. dropSettled then removes what was written.
      data = stripper.out.data();  // after feed, out holds just the settled text
      length = stripper.settledSize();
    }
    if (length > 0 && !writeStdout(data, length)) {
      writeFailed = true;
      return false;
    }
    bytesWritten += length;
    if (strip) stripper.dropSettled();
    return true;
  };
  return sink;
}

bool ChunkPrinter::finish() {
  // Flushes what the cleaner or stripper still holds after the last chunk, such as text that was
  // never settled.
  if (clean) {
    const std::string rest = cleaner.finish();
    bytesWritten += rest.size();
    return rest.empty() || writeStdout(rest);
  }
  if (!strip) return true;
  const std::string& rest = stripper.text();
  if (rest.empty()) return true;
  bytesWritten += rest.size();
  return writeStdout(rest);
}

}  // namespace kor
