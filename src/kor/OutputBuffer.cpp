/*
 * Keeps a session's output as a numbered byte stream whose newest limit bytes stay in a ByteChain,
 * or in a file after moveWindowToFile. Writers advance the head either by copying (appendOutput)
 * or by filling room from outputRoom and then calling commitOutput, and both trim the chain back
 * to the limit afterwards. Readers turn a cursor into a ReadStart, then gather pieces from the
 * chain or from blocks read out of the file; tailCursor and windowBytes map cursors to offsets in
 * the window.
 */
#include "kor/OutputBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/FdIo.h"
#include "base/Wire.h"

namespace kor {

namespace {

// Drops the oldest bytes beyond the limit.
void trimToLimit(OutputBuffer& buffer) {
  if (buffer.chain.size > buffer.limit) dropFront(buffer.chain, buffer.chain.size - buffer.limit);
}

// The window's bytes from `offset` on (at most `most`), read from its file into blocks of up to
// the largest block size, which go once the reply that sends them is out.
size_t filePieces(const OutputBuffer& buffer, size_t offset, std::vector<BytePiece>& pieces, size_t most) {
  // An offset at or past the end of the file leaves nothing to read, instead of an underflowing
  // count.
  const size_t wanted = std::min(most, buffer.fileBytes - std::min(offset, buffer.fileBytes));
  size_t taken = 0;
  while (taken < wanted) {
    const size_t length = std::min(wanted - taken, kLargestBlock);
    BlockRef block = std::make_shared<Block>(length);
    block->size = readFullyAt(buffer.file, block->bytes.get(), length, static_cast<long long>(offset + taken));
    if (block->size > 0) pieces.push_back(BytePiece{block, block->bytes.get(), block->size});
    taken += block->size;
    // A short read stops the loop, so taken counts only the bytes actually read and the caller's
    // next cursor ends where they end.
    if (block->size < length) break;
  }
  return taken;
}

// Where the bytes a read at start gets end: the head, or maxBytes past the start.
int64_t readEnd(const OutputBuffer& buffer, const ReadStart& start, uint32_t maxBytes) {
  // With no limit, or a start with nothing after it, the read runs to the head.
  if (maxBytes == 0 || start.cursor >= buffer.head) return buffer.head;
  return std::min(buffer.head, start.cursor + static_cast<int64_t>(maxBytes));
}

}  // namespace

OutputBuffer makeOutputBuffer(size_t limit) {
  OutputBuffer buffer;
  buffer.limit = std::max<size_t>(limit, 1);
  return buffer;
}

void appendOutput(OutputBuffer& buffer, const char* data, size_t length) {
  // The head counts every byte, also those dropped at once: with a limit of 4, appending 10 bytes
  // moves the head by 10 and keeps only the last 4, so cursors stay positions in the whole stream.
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

// For example, a head of 1000 with 300 bytes held gives a tail of 700.
int64_t tailCursor(const OutputBuffer& buffer) { return buffer.head - static_cast<int64_t>(windowBytes(buffer)); }

size_t windowBytes(const OutputBuffer& buffer) { return buffer.file >= 0 ? buffer.fileBytes : buffer.chain.size; }

std::string moveWindowToFile(OutputBuffer& buffer, int fd) {
  std::vector<BytePiece> pieces;
  appendPieces(buffer.chain, 0, pieces);
  for (const BytePiece& piece : pieces) {
    // A failure that leaves errno at 0 is reported as ENOSPC; nothing in the buffer has changed
    // yet, so the window stays readable from memory.
    if (!writeFully(fd, piece.data, piece.length)) return std::strerror(errno != 0 ? errno : ENOSPC);
  }
  buffer.fileBytes = buffer.chain.size;
  buffer.file = fd;
  buffer.chain = ByteChain{};  // (replies still going out keep the blocks they send from)
  return "";
}

size_t windowPieces(const OutputBuffer& buffer, size_t offset, std::vector<BytePiece>& pieces, size_t most) {
  if (buffer.file >= 0) return filePieces(buffer, offset, pieces, most);
  return appendPieces(buffer.chain, offset, pieces, most);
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
    const size_t length = static_cast<size_t>(readEnd(buffer, start, maxBytes) - start.cursor);
    // The next cursor is the start plus what was gathered, which a short file read can make less
    // than length. With tail 700, head 1000, cursor 800 and maxBytes 50: offset 100, length 50,
    // next 850.
    next = start.cursor + static_cast<int64_t>(windowPieces(
                              buffer, static_cast<size_t>(start.cursor - tailCursor(buffer)), reply.pieces, length));
  }
  reply.head = encodeCursorReplyHeader(next, start.gap);
  return reply;
}

size_t outputReadReplySize(const OutputBuffer& buffer, int64_t cursor, uint32_t maxBytes) {
  const ReadStart start = readStart(buffer, cursor);
  // The min keeps a cursor past the head at zero bytes instead of a negative length.
  return kCursorReplyHeaderSize + static_cast<size_t>(readEnd(buffer, start, maxBytes) - std::min(start.cursor, buffer.head));
}

}  // namespace kor
