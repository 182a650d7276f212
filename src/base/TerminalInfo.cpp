/*
 * Hand-written protobuf wire codec for TerminalInfo. serializeTerminalInfo writes field 1 as
 * length-delimited bytes and fields 2 to 7 as varints, each only when set. parseTerminalInfo walks
 * the tags through Reader, takes the fields and wire types it knows, and hands everything else,
 * groups included, to Reader::skipValue. It fills a scratch message and copies it out only when
 * the whole input parses, so on false the caller's info is unchanged.
 */
#include "base/TerminalInfo.h"

#include <cstddef>

namespace kor {

namespace {

enum WireType { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kGroupStart = 3, kGroupEnd = 4, kFixed32 = 5 };
// Groups nest at most as deep as protobuf's own parser lets them.
constexpr int kMaxGroupDepth = 100;

// Seven bits per byte, low bits first, with the high bit set on every byte but the last. For
// example, 300 becomes 0xAC 0x02.
void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void putInt32(std::string& out, int field, const std::optional<int32_t>& value) {
  if (!value) return;
  // A tag is the field number shifted left three bits, ORed with the wire type, so field 2 as a
  // varint is the single byte 0x10.
  putVarint(out, static_cast<uint64_t>(field) << 3 | kVarint);
  // Negative values are sign-extended to 64 bits, as protobuf writes int32.
  putVarint(out, static_cast<uint64_t>(static_cast<int64_t>(*value)));
}

struct Reader {
  const std::string& bytes;
  size_t at = 0;

  bool done() const { return at == bytes.size(); }

  // A varint of at most maxBytes bytes (bits past 64 dropped).
  bool varint(uint64_t& value, int maxBytes = 10) {
    value = 0;
    for (int i = 0; i < maxBytes; ++i) {
      if (at == bytes.size()) return false;
      const uint8_t byte = static_cast<uint8_t>(bytes[at++]);
      value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
      if (!(byte & 0x80)) return true;
    }
    // Running out of the allowed bytes while the continuation bit is still set fails the read, as
    // truncation does.
    return false;
  }

  // A tag: a varint of at most five bytes, of which, as protobuf reads it, the low 32 bits count.
  bool tag(uint32_t& value) {
    uint64_t wide;
    if (!varint(wide, 5)) return false;
    value = static_cast<uint32_t>(wide);
    return true;
  }

  bool skip(uint64_t count) {
    // Compares against the bytes remaining rather than computing at + count, so a huge count
    // cannot wrap past the end.
    if (count > bytes.size() - at) return false;
    at += static_cast<size_t>(count);
    return true;
  }

  // Skips one field's value of the given wire type; a group up to its matching end.
  bool skipValue(uint64_t field, int wireType, int depth) {
    uint64_t value;
    switch (wireType) {
      case kVarint:
        return varint(value);
      case kFixed64:
        return skip(8);
      case kLengthDelimited:
        return varint(value) && skip(value);
      case kFixed32:
        return skip(4);
      case kGroupStart:
        // The depth limit bounds the recursion below on nested group starts, so deeply nested
        // input fails instead of exhausting the stack.
        if (depth >= kMaxGroupDepth) return false;
        for (;;) {
          uint32_t inner;
          if (!tag(inner) || inner >> 3 == 0) return false;
          // A group closes only at an end tag carrying its own field number; an end tag for any
          // other field fails the parse.
          if ((inner & 7) == kGroupEnd) return inner >> 3 == field;
          if (!skipValue(inner >> 3, static_cast<int>(inner & 7), depth + 1)) return false;
        }
      default:
        return false;
    }
  }
};

}  // namespace

std::string serializeTerminalInfo(const TerminalInfo& info) {
  std::string out;
  if (info.id) {
    putVarint(out, 1 << 3 | kLengthDelimited);
    putVarint(out, info.id->size());
    out += *info.id;
  }
  putInt32(out, 2, info.rows);
  putInt32(out, 3, info.columns);
  putInt32(out, 4, info.pixelWidth);
  putInt32(out, 5, info.pixelHeight);
  putInt32(out, 6, info.cursorRow);
  putInt32(out, 7, info.cursorColumn);
  return out;
}

bool parseTerminalInfo(const std::string& bytes, TerminalInfo& info) {
  TerminalInfo parsed;
  // Indexed by field number minus 2, which the range check for fields 2 to 7 keeps in bounds.
  std::optional<int32_t>* integers[] = {&parsed.rows,        &parsed.columns,   &parsed.pixelWidth,
                                        &parsed.pixelHeight, &parsed.cursorRow, &parsed.cursorColumn};
  Reader in{bytes};
  while (!in.done()) {
    uint32_t tag;
    if (!in.tag(tag)) return false;
    const uint32_t field = tag >> 3;
    const int wireType = static_cast<int>(tag & 7);
    // Field 0 is never valid, and a group end here has no open group to close.
    if (field == 0 || wireType == kGroupEnd) return false;
    if (field == 1 && wireType == kLengthDelimited) {
      uint64_t length;
      // The length is checked against what remains before substr, so a length past the end fails
      // instead of being cut short.
      if (!in.varint(length) || length > bytes.size() - in.at) return false;
      parsed.id = bytes.substr(in.at, static_cast<size_t>(length));
      in.at += static_cast<size_t>(length);
    } else if (field >= 2 && field <= 7 && wireType == kVarint) {
      uint64_t value;
      if (!in.varint(value)) return false;
      *integers[field - 2] = static_cast<int32_t>(static_cast<uint32_t>(value));
    } else if (!in.skipValue(field, wireType, 0)) {
      return false;
    }
  }
  info = std::move(parsed);
  return true;
}

}  // namespace kor
