#pragma once
// The session's output window: every byte numbered from 0, the newest of them kept for reads by
// cursor. While the shell lives they are kept in memory; an ended session's may move to a file,
// which reads then come from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kor/ByteChain.h"

namespace kor {

// The newest `limit` bytes are kept in blocks that are allocated as output arrives and released
// as they age out, so memory never holds more than the limit plus one block (and whatever
// blocks unsent replies still hold).
struct OutputBuffer {
  size_t limit = 0;
  ByteChain chain;
  int64_t head = 0;  // cursor of the next byte
  // Once the window has moved to a file (moveWindowToFile), the chain is empty and the file
  // holds the window's bytes, the oldest at offset 0. The buffer does not own the descriptor.
  int file = -1;
  size_t fileBytes = 0;
};

OutputBuffer makeOutputBuffer(size_t limit);
void appendOutput(OutputBuffer& buffer, const char* data, size_t length);
// Output read straight into the chain: room for up to `want` bytes, then what was written.
AppendRoom outputRoom(OutputBuffer& buffer, size_t want);
// Writes the pieces that hold the committed bytes to `newest` (before the oldest bytes make
// way for them) and returns their number.
size_t commitOutput(OutputBuffer& buffer, size_t length, BytePiece newest[2]);
// Cursor of the oldest retained byte.
int64_t tailCursor(const OutputBuffer& buffer);
// Bytes the window holds, in memory or in its file.
size_t windowBytes(const OutputBuffer& buffer);

// Writes the window to fd (an empty regular file open for reading and writing) and, once all of
// it is there, lets go of the memory that held it: reads get the same bytes at the same cursors
// from the file from then on. No output may be added after. On failure (a full disk) the window
// stays in memory, and the reason is returned; "" on success.
std::string moveWindowToFile(OutputBuffer& buffer, int fd);
// Appends the pieces that hold the window's bytes from `offset` (0 = the oldest byte held) on,
// or the first `most` of them, and returns how many bytes they hold. Bytes in a file are read
// into blocks of their own; a failing read ends the pieces there.
size_t windowPieces(const OutputBuffer& buffer, size_t offset, std::vector<BytePiece>& pieces,
                    size_t most = SIZE_MAX);

// Where a read at `cursor` starts: -1 and cursors older than the window start at the oldest
// byte (gap set for the latter); a cursor at or past the head gets no bytes.
struct ReadStart {
  int64_t cursor = 0;
  bool gap = false;
};
ReadStart readStart(const OutputBuffer& buffer, int64_t cursor);
// Whether a read at cursor would get bytes or a gap now.
bool outputReady(const OutputBuffer& buffer, int64_t cursor);
// Payload of a read reply: next cursor, gap flag, everything retained past the cursor (or
// the first maxBytes of it; 0 is no limit), as pieces of the retained blocks. The next cursor
// is where the bytes end: the head unless the limit cut them.
ReplyBytes outputReadReply(const OutputBuffer& buffer, int64_t cursor, uint32_t maxBytes = 0);
// The size of that reply, known without gathering its bytes.
size_t outputReadReplySize(const OutputBuffer& buffer, int64_t cursor, uint32_t maxBytes = 0);

}  // namespace kor
