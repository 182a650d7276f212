/*
 * Keeps the bounded record of terminal exchanges and serves exchange reads from it. push appends
 * an entry, then drops the oldest entries until the cost is back within the limit, moving first on
 * by one for each; a cursor therefore stays first plus its index. exchangeStart maps a read's
 * cursor onto the log, and exchangeReadReply copies whole entries from there into one reply head.
 */
#include "kor/ExchangeLog.h"

#include <utility>

namespace kor {

namespace {

// What an entry counts against the limit: its data and its own bookkeeping, so that a flood
// of tiny entries is bounded as well as a few large ones.
size_t entryCost(const ExchangeLog::Entry& entry) { return entry.length + sizeof(ExchangeLog::Entry); }

// An entry's size on the wire: its record header plus its data.
size_t entrySize(uint32_t dataLength) { return kExchangeRecordHeaderSize + dataLength; }

struct ExchangeStart {
  int64_t cursor = 0;
  bool gap = false;
};

ExchangeStart exchangeStart(const ExchangeLog& log, int64_t cursor) {
  // A negative cursor starts at the oldest entry without a gap; a cursor below first has lost
  // entries, so it starts at first with the gap flag set.
  if (cursor < 0) return ExchangeStart{log.first, false};
  if (cursor < log.first) return ExchangeStart{log.first, true};
  return ExchangeStart{cursor, false};
}

void push(ExchangeLog& log, ExchangeLog::Entry entry) {
  log.bytes += entryCost(entry);
  log.records.push_back(std::move(entry));
  // At least one entry is kept, so the newest stays even when it alone exceeds the limit.
  while (log.bytes > log.limit && log.records.size() > 1) {
    log.bytes -= entryCost(log.records.front());
    log.records.pop_front();
    ++log.first;
  }
}

void appendEntry(std::string& out, const ExchangeLog::Entry& entry) {
  char header[kExchangeRecordHeaderSize];
  encodeExchangeRecordHeader(header, entry.direction, entry.length);
  out.append(header, sizeof header);
  out += entry.own;
  for (const BytePiece& piece : entry.shared) out.append(piece.data, piece.length);
}

}  // namespace

void appendExchange(ExchangeLog& log, char direction, const char* data, size_t length) {
  ExchangeLog::Entry entry;
  entry.direction = direction;
  entry.length = static_cast<uint32_t>(length);
  entry.own.assign(data, length);
  push(log, std::move(entry));
}

void appendSharedExchange(ExchangeLog& log, char direction, const BytePiece* pieces, size_t count) {
  ExchangeLog::Entry entry;
  entry.direction = direction;
  // At most two pieces are taken and any further ones are ignored; the entry's length is the sum
  // of the pieces taken.
  for (size_t i = 0; i < count && i < 2; ++i) {
    entry.shared[i] = pieces[i];
    entry.length += static_cast<uint32_t>(pieces[i].length);
  }
  push(log, std::move(entry));
}

int64_t nextExchangeCursor(const ExchangeLog& log) {
  return log.first + static_cast<int64_t>(log.records.size());
}

bool exchangeReady(const ExchangeLog& log, int64_t cursor) {
  ExchangeStart start = exchangeStart(log, cursor);
  return start.gap || start.cursor < nextExchangeCursor(log);
}

ReplyBytes exchangeReadReply(const ExchangeLog& log, int64_t cursor, uint32_t maxBytes) {
  const ExchangeStart start = exchangeStart(log, cursor);
  // A cursor at or past the end gives no entries, and the reply's next cursor is then first plus
  // the entry count.
  size_t index = start.cursor < nextExchangeCursor(log) ? static_cast<size_t>(start.cursor - log.first)
                                                         : log.records.size();
  // The entries that go, and the room their bytes take.
  size_t end = index, size = 0;
  while (end < log.records.size()) {
    const size_t more = entrySize(log.records[end].length);
    // The first entry always goes, even when it is larger than maxBytes. For example, with
    // maxBytes 10 and entries of wire size 8 and 8, the first is taken and the second would make
    // 16, so the read stops after one.
    if (maxBytes != 0 && end > index && size + more > maxBytes) break;
    size += more;
    ++end;
  }
  ReplyBytes reply;
  // The next cursor is the entry after the last one sent, so the client continues from there.
  reply.head = encodeCursorReplyHeader(log.first + static_cast<int64_t>(end), start.gap);
  reply.head.reserve(kCursorReplyHeaderSize + size);
  for (size_t i = index; i < end; ++i) appendEntry(reply.head, log.records[i]);
  return reply;
}

}  // namespace kor
