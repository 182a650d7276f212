#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "base/Wire.h"
#include "kor/ByteChain.h"

namespace kor {

constexpr size_t kDefaultExchangeLimit = 4u * 1024 * 1024;

// The record of bytes exchanged with the terminal, one entry per write or read, numbered by
// sequence. Output is kept once: an entry of output refers to the blocks of the output window
// that hold its bytes (sharing them, so they outlive the window while the record still needs
// them); an entry of input keeps its own bytes. The oldest entries go once the data they hold,
// with a fixed cost per entry, exceeds the limit.
struct ExchangeLog {
  size_t limit = kDefaultExchangeLimit;
  struct Entry {
    char direction = 0;
    uint32_t length = 0;
    std::string own;         // the bytes of an entry that keeps its own
    BytePiece shared[2];     // or where they lie in blocks it shares (the second may be empty)
  };
  std::deque<Entry> records;  // oldest first
  size_t bytes = 0;           // what the entries account for against the limit
  int64_t first = 0;          // sequence number of records.front()
};

// An entry that keeps a copy of its bytes (input written to the terminal).
void appendExchange(ExchangeLog& log, char direction, const char* data, size_t length);
// An entry whose bytes lie in one or two pieces of shared blocks (output read into the window).
void appendSharedExchange(ExchangeLog& log, char direction, const BytePiece* pieces, size_t count);
int64_t nextExchangeCursor(const ExchangeLog& log);
// Whether an exchange read at cursor would get entries or a gap now.
bool exchangeReady(const ExchangeLog& log, int64_t cursor);
// Payload of a sniff reply: next cursor, gap flag, then the entries from the cursor on, each as
// direction byte, 4-byte big-endian length and data (with maxBytes not 0, the whole entries
// that fit in it, and at least one). -1 and too-old cursors start at the oldest entry.
ReplyBytes exchangeReadReply(const ExchangeLog& log, int64_t cursor, uint32_t maxBytes = 0);

}  // namespace kor
