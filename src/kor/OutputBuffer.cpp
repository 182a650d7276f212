#include "kor/OutputBuffer.h"

#include <algorithm>

#include "base/Wire.h"

namespace kor {

namespace {

// Drops the oldest bytes beyond the limit.
void trimToLimit(OutputBuffer& buffer) {
  if (buffer.chain.size > buffer.limit) dropFront(buffer.chain, buffer.chain.size - buffer.limit);
}

}  // namespace

OutputBuffer makeOutputBuffer(size_t limit) {
  OutputBuffer buffer;
  buffer.limit = std::max<size_t>(limit, 1);
  return buffer;
}

void appendOutput(OutputBuffer& buffer, const char* data, size_t length) {
  buffer.head += static_cast<int64_t>(length);
  if (length > buffer.limit) {  // only the newest limit bytes can survive
    data += length - buffer.limit;
    length = buffer.limit;
  }
  appendBytes(buffer.chain, data, length);
  trimToLimit(buffer);
}

AppendRoom outputRoom(OutputBuffer& buffer, size_t want) { return appendRoom(buffer.chain, want); }

size_t commitOutput(OutputBuffer& buffer, size_t length, BytePiece newest[2]) {
  buffer.head += static_cast<int64_t>(length);
  commitAppend(buffer.chain, length);
  const size_t count = newestPieces(buffer.chain, length, newest);
  trimToLimit(buffer);
  return count;
}

int64_t tailCursor(const OutputBuffer& buffer) {
  return buffer.head - static_cast<int64_t>(buffer.chain.size);
}

ReadStart readStart(const OutputBuffer& buffer, int64_t cursor) {
  const int64_t tail = tailCursor(buffer);
  if (cursor < 0) return ReadStart{tail, false};
  if (cursor < tail) return ReadStart{tail, true};
  return ReadStart{cursor, false};
}

bool outputReady(const OutputBuffer& buffer, int64_t cursor) {
  ReadStart start = readStart(buffer, cursor);
  return start.gap || start.cursor < buffer.head;
}

ReplyBytes outputReadReply(const OutputBuffer& buffer, int64_t cursor, uint32_t maxBytes) {
  const ReadStart start = readStart(buffer, cursor);
  ReplyBytes reply;
  int64_t next = buffer.head;
  if (start.cursor < buffer.head) {
    const size_t most = maxBytes == 0 ? SIZE_MAX : maxBytes;
    next = start.cursor + static_cast<int64_t>(appendPieces(
                              buffer.chain, static_cast<size_t>(start.cursor - tailCursor(buffer)), reply.pieces, most));
  }
  reply.head = encodeCursorReplyHeader(next, start.gap);
  return reply;
}

}  // namespace kor
