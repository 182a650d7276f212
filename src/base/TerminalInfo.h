#pragma once
// The TerminalInfo message that resize requests carry, in the protobuf wire format (package kor,
// proto2, every field optional: one that is set is written even when 0, one that is not is not
// written). Seven fields do not call for the protobuf runtime, which was the larger part of the
// program; the schema stays in proto/TerminalInfo.proto, and the unit tests check these bytes
// against the generated class.
#include <cstdint>
#include <optional>
#include <string>

namespace kor {

struct TerminalInfo {
  std::optional<std::string> id;              // 1
  std::optional<int32_t> rows;                // 2
  std::optional<int32_t> columns;             // 3
  std::optional<int32_t> pixelWidth;          // 4
  std::optional<int32_t> pixelHeight;         // 5
  std::optional<int32_t> cursorRow;           // 6
  std::optional<int32_t> cursorColumn;        // 7
};

// The fields that are set, in field-number order; negative integers as ten-byte varints.
std::string serializeTerminalInfo(const TerminalInfo& info);
// Reads bytes as protobuf's parser does: the last value of a field wins, int32 and tags keep the
// low 32 bits of their varints, fields it does not know (or of another wire type) are skipped.
// False for bytes that are not a message: a truncated varint, one of more than ten bytes (or a
// tag of more than five), a length past the end, field 0, wire types 6 and 7, an unmatched group
// end.
bool parseTerminalInfo(const std::string& bytes, TerminalInfo& info);

}  // namespace kor
