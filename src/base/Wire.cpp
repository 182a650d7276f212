/*
 * Encodes and decodes the control protocol's byte layouts, with every integer big-endian through
 * putBigEndian and getBigEndian. Exchange and timeline replies start with the 9-byte cursor header
 * that encodeCursorReplyHeader writes and decodeCursorReplyHeader reads, then length-prefixed
 * records that the parsers take while a whole one fits. Decoders given a raw pointer rely on the
 * caller for its length. Those given a string check each length they read against the payload's
 * size before reading.
 */
#include "base/Wire.h"

namespace kor {

namespace {

// Writes the low `bytes` bytes of value, most significant first: 0x0102 with bytes 2 gives 01 02.
void putBigEndian(char* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xFF);
}

uint64_t getBigEndian(const char* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

// The buffer holds eight bytes, so bytes must be at most 8.
void appendBigEndian(std::string& out, uint64_t value, int bytes) {
  char buffer[8];
  putBigEndian(buffer, value, bytes);
  out.append(buffer, static_cast<size_t>(bytes));
}

// Head (8), then rows, cols, cursor row and cursor column (2 each), then the flags byte (1).
constexpr size_t kScreenHeaderSize = 17;

}  // namespace

std::string encodeFrameHeader(uint8_t type, uint32_t length) {
  std::string header(kFrameHeaderSize, '\0');
  header[0] = static_cast<char>(type);
  putBigEndian(&header[1], length, 4);
  return header;
}

FrameHeader decodeFrameHeader(const char* bytes) {
  // The type byte comes first, then the 4-byte length from offset 1; the caller must supply
  // kFrameHeaderSize bytes.
  return FrameHeader{static_cast<uint8_t>(bytes[0]), decodeUint32(bytes + 1)};
}

std::string encodeInt64(int64_t value) {
  std::string bytes(8, '\0');
  putBigEndian(&bytes[0], static_cast<uint64_t>(value), 8);
  return bytes;
}

// The unsigned big-endian value is reread as signed, so the eight 0xFF bytes of encodeInt64(-1)
// decode to -1.
int64_t decodeInt64(const char* bytes) { return static_cast<int64_t>(getBigEndian(bytes, 8)); }

uint32_t decodeUint32(const char* bytes) { return static_cast<uint32_t>(getBigEndian(bytes, 4)); }

std::string encodeCursorReplyHeader(int64_t nextCursor, bool gap) {
  std::string header = encodeInt64(nextCursor);
  // The flags byte here is 0 or 1: this helper never sets kReplyEnded.
  header.push_back(gap ? 1 : 0);
  return header;
}

bool decodeCursorReplyHeader(const std::string& payload, CursorReplyHeader& header) {
  header = CursorReplyHeader{};
  // The header is reset first, so a short payload leaves cursor 0 and both flags clear.
  if (payload.size() < kCursorReplyHeaderSize) return false;
  header.nextCursor = decodeInt64(payload.data());
  // Byte 8 is the flags byte after the 8-byte cursor.
  header.gap = (payload[8] & kReplyGap) != 0;
  header.ended = (payload[8] & kReplyEnded) != 0;
  return true;
}

std::string encodeWaitRead(const WaitRead& request) {
  std::string bytes(1, static_cast<char>(request.readType));
  bytes += encodeInt64(request.cursor);
  char wait[4];
  putBigEndian(wait, request.waitMs, 4);
  bytes.append(wait, sizeof wait);
  // A zero limit gives the 13-byte form, and decodeWaitRead reads a missing limit back as 0, so
  // both forms mean the same request.
  if (request.maxBytes != 0) appendBigEndian(bytes, request.maxBytes, 4);
  return bytes;
}

WaitRead decodeWaitRead(const char* bytes, size_t length) {
  // Byte 0 is the read type, bytes 1 to 8 the cursor and 9 to 12 the wait. Bytes 13 to 16 are read
  // only when length allows, and at least 13 bytes must be present.
  return WaitRead{static_cast<uint8_t>(bytes[0]), decodeInt64(bytes + 1), decodeUint32(bytes + 9),
                  length >= kLimitedWaitReadSize ? decodeUint32(bytes + 13) : 0};
}

std::string encodeWaitQuiet(const WaitQuiet& request) {
  std::string bytes;
  // The order quietMs, waitMs, tailMax and then the flags byte gives kWaitQuietSize, 13 bytes,
  // matching decodeWaitQuiet's offsets.
  for (uint32_t value : {request.quietMs, request.waitMs, request.tailMax}) appendBigEndian(bytes, value, 4);
  bytes.push_back(static_cast<char>(request.flags));
  return bytes;
}

WaitQuiet decodeWaitQuiet(const char* bytes) {
  return WaitQuiet{decodeUint32(bytes), decodeUint32(bytes + 4), decodeUint32(bytes + 8), static_cast<uint8_t>(bytes[12])};
}

std::string encodeQuietReplyHead(uint8_t outcome, const std::string& status, int64_t tailCursor) {
  std::string head(1, static_cast<char>(outcome));
  appendBigEndian(head, status.size(), 4);
  head += status;
  head += encodeInt64(tailCursor);
  return head;
}

bool decodeQuietReply(const std::string& payload, QuietReply& reply) {
  // Five bytes cover the outcome and the status length.
  if (payload.size() < 5) return false;
  const size_t statusLength = decodeUint32(payload.data() + 1);
  // Subtracting from the size that remains means neither check can wrap. The status must fit and
  // still leave 8 bytes for the tail cursor: a payload of 5 + 3 + 8 bytes with status length 3 is
  // accepted with an empty tail.
  if (payload.size() - 5 < statusLength || payload.size() - 5 - statusLength < 8) return false;
  reply.outcome = static_cast<uint8_t>(payload[0]);
  reply.status = payload.substr(5, statusLength);
  reply.tailCursor = decodeInt64(payload.data() + 5 + statusLength);
  // The tail is everything after the tail cursor and may be empty.
  reply.tail = payload.substr(5 + statusLength + 8);
  return true;
}

void encodeExchangeRecordHeader(char* out, char direction, uint32_t length) {
  out[0] = direction;
  putBigEndian(out + 1, length, 4);
}

void appendExchangeRecord(std::string& out, const ExchangeRecord& record) {
  char header[kExchangeRecordHeaderSize];
  // The data length is written as 32 bits, in the same layout parseExchange reads.
  encodeExchangeRecordHeader(header, record.direction, static_cast<uint32_t>(record.data.size()));
  out.append(header, sizeof header);
  out += record.data;
}

ExchangeReply parseExchange(const std::string& payload) {
  ExchangeReply reply;
  CursorReplyHeader header;
  if (!decodeCursorReplyHeader(payload, header)) return reply;
  reply.nextCursor = header.nextCursor;
  reply.gap = header.gap;
  reply.ended = header.ended;
  size_t at = kCursorReplyHeaderSize;
  // Records are taken while a 5-byte record header still fits after the cursor header.
  while (payload.size() - at >= kExchangeRecordHeaderSize) {
    const size_t length = decodeUint32(payload.data() + at + 1);
    // A record whose announced length runs past the payload ends the parse, and it and any bytes
    // after it are dropped.
    if (length > payload.size() - at - kExchangeRecordHeaderSize) break;
    reply.records.push_back({payload[at], payload.substr(at + kExchangeRecordHeaderSize, length)});
    at += kExchangeRecordHeaderSize + length;
  }
  return reply;
}

// ---- input that says who typed it, and the timeline ----

std::string cleanInputSource(const std::string& source) {
  // Names longer than kMaxInputSourceLength are cut before cleaning.
  std::string clean = source.substr(0, kMaxInputSourceLength);
  for (char& c : clean)
    if (c < 0x20 || c > 0x7e) c = '?';
  return clean;
}

std::string encodeSourcedInputHead(bool hidden, const std::string& source) {
  const std::string name = cleanInputSource(source);
  std::string head(1, static_cast<char>(hidden ? kInputHidden : 0));
  // After cutting, the name is at most 64 bytes and fits its one length byte.
  head.push_back(static_cast<char>(name.size()));
  return head + name;
}

bool decodeSourcedInputHead(const std::string& payload, bool& hidden, std::string& source, size_t& bytesAt) {
  if (payload.size() < 2) return false;
  const size_t length = static_cast<unsigned char>(payload[1]);
  // The announced name length is compared with what follows the two head bytes, so a cut payload
  // fails.
  if (payload.size() - 2 < length) return false;
  hidden = (payload[0] & kInputHidden) != 0;
  // The name is cleaned on the way in too, so a client that skips cleaning still yields printable
  // text.
  source = cleanInputSource(payload.substr(2, length));
  bytesAt = 2 + length;
  return true;
}

std::string encodeTimelineReplyHead(int64_t nextCursor, bool gap, int64_t covered, int rows, int cols) {
  std::string head = encodeCursorReplyHeader(nextCursor, gap);
  head += encodeInt64(covered);
  // Rows and cols follow the cursor header and covered as 2 bytes each, making
  // kTimelineReplyHeadSize 9 + 8 + 4 = 21.
  appendBigEndian(head, static_cast<uint64_t>(rows), 2);
  appendBigEndian(head, static_cast<uint64_t>(cols), 2);
  return head;
}

namespace {

// Resize bodies are 4 bytes and input bodies are 2 head bytes plus the source and the text. Marker
// bodies are the text, and output and unknown kinds have an empty body.
size_t timelineBodySize(const TimelineRecord& record) {
  switch (record.kind) {
    case kTimelineResize:
      return 4;
    case kTimelineInput:
      return 2 + record.source.size() + record.text.size();
    case kTimelineMarker:
      return record.text.size();
    default:
      return 0;
  }
}

}  // namespace

size_t timelineRecordSize(const TimelineRecord& record) { return kTimelineRecordHeadSize + timelineBodySize(record); }

void appendTimelineRecord(std::string& out, const TimelineRecord& record) {
  out.push_back(record.kind);
  appendBigEndian(out, static_cast<uint64_t>(record.cursor), 8);
  appendBigEndian(out, static_cast<uint64_t>(record.micros), 8);
  // The body length comes from timelineBodySize, so the length written, the bytes appended below
  // and timelineRecordSize agree for every kind.
  appendBigEndian(out, timelineBodySize(record), 4);
  switch (record.kind) {
    case kTimelineResize:
      appendBigEndian(out, static_cast<uint64_t>(record.rows), 2);
      appendBigEndian(out, static_cast<uint64_t>(record.cols), 2);
      break;
    case kTimelineInput:
      out.push_back(static_cast<char>(record.hidden ? kInputHidden : 0));
      // The source length takes one byte, which is why sources are expected to be cleaned names of
      // at most kMaxInputSourceLength bytes.
      out.push_back(static_cast<char>(record.source.size()));
      out += record.source;
      out += record.text;
      break;
    case kTimelineMarker:
      out += record.text;
      break;
    default:
      break;
  }
}

bool parseTimelineReply(const std::string& payload, TimelineReply& reply) {
  reply = TimelineReply{};
  if (payload.size() < kTimelineReplyHeadSize || !decodeCursorReplyHeader(payload, reply.header)) return false;
  reply.covered = decodeInt64(payload.data() + kCursorReplyHeaderSize);
  // Rows sit at payload offset 17 and cols at 19, right after the 8-byte covered value.
  reply.rows = static_cast<int>(getBigEndian(payload.data() + kCursorReplyHeaderSize + 8, 2));
  reply.cols = static_cast<int>(getBigEndian(payload.data() + kCursorReplyHeaderSize + 10, 2));
  size_t at = kTimelineReplyHeadSize;
  while (payload.size() - at >= kTimelineRecordHeadSize) {
    const char* head = payload.data() + at;
    // The body length sits at offset 17 of the record head: kind (1), cursor (8), micros (8).
    const size_t length = decodeUint32(head + 17);
    if (length > payload.size() - at - kTimelineRecordHeadSize) break;
    const char* body = head + kTimelineRecordHeadSize;
    // `at` advances before the kind is examined, so a record dropped by continue is still stepped
    // over.
    at += kTimelineRecordHeadSize + length;
    TimelineRecord record;
    record.kind = head[0];
    record.cursor = decodeInt64(head + 1);
    record.micros = decodeInt64(head + 9);
    if (record.kind == kTimelineResize && length >= 4) {
      record.rows = static_cast<int>(getBigEndian(body, 2));
      record.cols = static_cast<int>(getBigEndian(body + 2, 2));
    } else if (record.kind == kTimelineInput && length >= 2 && length - 2 >= static_cast<unsigned char>(body[1])) {
      const size_t sourceLength = static_cast<unsigned char>(body[1]);
      record.hidden = (body[0] & kInputHidden) != 0;
      record.source.assign(body + 2, sourceLength);
      record.text.assign(body + 2 + sourceLength, length - 2 - sourceLength);
    } else if (record.kind == kTimelineMarker) {
      record.text.assign(body, length);
    } else if (record.kind != kTimelineOutput) {
      continue;  // a kind this reader does not know, or one too short for its kind
    }
    reply.records.push_back(std::move(record));
  }
  return true;
}

// ---- the screen ----

std::string encodeScreenReply(const ScreenImage& image) {
  // Head, four 2-byte fields and a flags byte make the 17-byte kScreenHeaderSize that
  // decodeScreenReply expects.
  std::string out = encodeInt64(image.head);
  for (int value : {image.rows, image.cols, image.cursorRow, image.cursorCol})
    appendBigEndian(out, static_cast<uint64_t>(value), 2);
  // Bit 0x01 means alternate screen and 0x02 cursor visible, the same bits decodeScreenReply
  // tests.
  out += static_cast<char>((image.alternate ? 0x01 : 0) | (image.cursorVisible ? 0x02 : 0));
  for (const std::string& line : image.lines) {
    appendBigEndian(out, line.size(), 4);
    out += line;
  }
  return out + encodeInt64(image.behind);
}

bool decodeScreenReply(const std::string& payload, ScreenImage& image) {
  if (payload.size() < kScreenHeaderSize) return false;
  // Decoding goes into a local image that is moved out only at the end, so on false the caller's
  // image keeps its old value.
  ScreenImage decoded;
  decoded.head = decodeInt64(payload.data());
  int* fields[] = {&decoded.rows, &decoded.cols, &decoded.cursorRow, &decoded.cursorCol};
  for (int i = 0; i < 4; ++i) *fields[i] = static_cast<int>(getBigEndian(payload.data() + 8 + 2 * i, 2));
  decoded.alternate = (payload[16] & 0x01) != 0;
  decoded.cursorVisible = (payload[16] & 0x02) != 0;
  size_t at = kScreenHeaderSize;
  // The header's rows count drives the loop. Each row needs its 4-byte length and then that many
  // bytes, both checked against what remains.
  for (int row = 0; row < decoded.rows; ++row) {
    if (payload.size() - at < 4) return false;
    uint32_t length = decodeUint32(payload.data() + at);
    at += 4;
    if (payload.size() - at < length) return false;
    decoded.lines.push_back(payload.substr(at, length));
    at += length;
  }
  // An older daemon's reply ends with the rows; a part of the field is a cut reply.
  if (payload.size() - at >= 8) decoded.behind = decodeInt64(payload.data() + at);
  else if (payload.size() > at) return false;
  image = std::move(decoded);
  return true;
}

std::string encodeRunStart(const RunStart& run) {
  std::string bytes = run.token.substr(0, 8);
  // The token is cut to 8 bytes and padded with '0', so it always takes exactly 8: "ab12" is sent
  // as "ab120000".
  bytes.resize(8, '0');
  bytes.push_back(run.kind);
  bytes.push_back(static_cast<char>(run.pasted ? kRunPasted : 0));
  for (const std::string& text : {run.promptId, run.source}) {
    // Prompt ID and source are each cut to 255 bytes so their lengths fit one byte.
    const std::string kept = text.substr(0, 255);
    bytes.push_back(static_cast<char>(kept.size()));
    bytes += kept;
  }
  appendBigEndian(bytes, run.command.size(), 4);
  bytes += run.command;
  // The frame has no length of its own and runs to the end of the payload, so it must come last.
  bytes += run.frame;
  return bytes;
}

bool decodeRunStart(const std::string& payload, RunStart& run) {
  // Eleven bytes are the token, the kind, the flags byte and at least the first length byte.
  if (payload.size() < 11) return false;
  run.token = payload.substr(0, 8);
  run.kind = payload[8];
  run.pasted = (static_cast<uint8_t>(payload[9]) & kRunPasted) != 0;
  size_t at = 10;
  for (std::string* text : {&run.promptId, &run.source}) {
    if (payload.size() < at + 1) return false;
    const size_t length = static_cast<uint8_t>(payload[at++]);
    if (payload.size() < at + length) return false;
    *text = payload.substr(at, length);
    at += length;
  }
  if (payload.size() < at + 4) return false;
  const uint32_t commandLength = decodeUint32(payload.data() + at);
  at += 4;
  // The command length is compared with the bytes that remain, so a huge value fails instead of
  // wrapping.
  if (payload.size() - at < commandLength) return false;
  run.command = payload.substr(at, commandLength);
  run.frame = payload.substr(at + commandLength);
  // The token and kind are checked only after every field is filled, so run holds the decoded
  // values even when false is returned. A token with uppercase hex digits fails.
  return run.token.find_first_not_of("0123456789abcdef") == std::string::npos &&
         (run.kind == 'h' || run.kind == 'o' || run.kind == 'm');
}

}  // namespace kor
