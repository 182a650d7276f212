// The TerminalInfo payload of resize requests, checked byte for byte against the class that
// protobuf generates from proto/TerminalInfo.proto (as wire_check::TerminalInfo).
#include <gtest/gtest.h>

#include <string>

#include "TerminalInfo.pb.h"
#include "base/TerminalInfo.h"
#include "client/TerminalSize.h"

using namespace kor;

namespace {

// Ours as protobuf's class would hold it.
wire_check::TerminalInfo generated(const TerminalInfo& info) {
  wire_check::TerminalInfo message;
  if (info.id) message.set_id(*info.id);
  if (info.rows) message.set_rows(*info.rows);
  if (info.columns) message.set_columns(*info.columns);
  if (info.pixelWidth) message.set_pixelwidth(*info.pixelWidth);
  if (info.pixelHeight) message.set_pixelheight(*info.pixelHeight);
  if (info.cursorRow) message.set_cursorrow(*info.cursorRow);
  if (info.cursorColumn) message.set_cursorcolumn(*info.cursorColumn);
  return message;
}

std::string described(const TerminalInfo& info) {
  auto field = [](const std::optional<int32_t>& value) { return value ? std::to_string(*value) : "-"; };
  return (info.id ? "'" + *info.id + "'" : "-") + " " + field(info.rows) + " " + field(info.columns) + " " +
         field(info.pixelWidth) + " " + field(info.pixelHeight) + " " + field(info.cursorRow) + " " +
         field(info.cursorColumn);
}

}  // namespace

TEST(TerminalSize, TerminalInfoWritesAllFourSizeFieldsEvenWhenZero) {
  EXPECT_EQ(terminalInfoPayload(24, 80, 0, 0), std::string("\x10\x18\x18\x50\x20\x00\x28\x00", 8));
  wire_check::TerminalInfo back;
  ASSERT_TRUE(back.ParseFromString(terminalInfoPayload(50, 200, 1600, 900)));
  EXPECT_EQ(back.rows(), 50);
  EXPECT_EQ(back.columns(), 200);
  EXPECT_EQ(back.pixelwidth(), 1600);
  EXPECT_EQ(back.pixelheight(), 900);
  EXPECT_FALSE(back.has_id());
  EXPECT_FALSE(back.has_cursorrow());
}

TEST(TerminalSize, NegativeSizesAreSentAsTenByteVarints) {
  const std::string payload = terminalInfoPayload(-1, 0, 0, 0);
  EXPECT_EQ(payload.substr(0, 11), std::string("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11));
  EXPECT_EQ(payload.size(), 11u + 6u);
}

TEST(TerminalSize, MessagesAreWrittenAsProtobufWritesThem) {
  const std::string big(300, 'x');  // a length of two varint bytes
  const TerminalInfo messages[] = {
      {},
      {std::string("s1"), 24, 80, 0, 0, 3, 7},
      {std::string(""), std::nullopt, 0, std::nullopt, -5, std::nullopt, std::nullopt},
      {big, INT32_MIN, INT32_MAX, 65535, 1, -1, 0},
  };
  for (const TerminalInfo& info : messages) {
    const std::string ours = serializeTerminalInfo(info);
    EXPECT_EQ(ours, generated(info).SerializeAsString()) << described(info);
    TerminalInfo back;
    ASSERT_TRUE(parseTerminalInfo(ours, back));
    EXPECT_EQ(described(back), described(info));
  }
}

// Whatever bytes a client sends, the daemon reads them as protobuf's parser would: the same
// bytes refused, the same values taken.
TEST(TerminalSize, BytesAreReadAsProtobufReadsThem) {
  const std::string inputs[] = {
      std::string(""),
      std::string("\x10\x18\x10\x20", 4),                                      // repeated: the last wins
      std::string("\x10\x80\x80\x80\x80\x10", 6),                               // past 32 bits: the low ones
      std::string("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11),          // -1
      std::string("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12),      // eleven bytes
      std::string("\x10\x80", 2),                                               // truncated varint
      std::string("\x10", 1),                                                   // tag without value
      std::string("\x0a\x05" "ab", 4),                                          // length past the end
      std::string("\x0a\x02" "ab\x18\x07", 6),                                  // id, then columns
      std::string("\x12\x01\x05", 3),                                           // rows as bytes: skipped
      std::string("\x15\x01\x02\x03\x04\x18\x09", 7),                           // rows as fixed32: skipped
      std::string("\x41\x01\x02\x03\x04\x05\x06\x07\x08\x10\x02", 11),         // unknown fixed64
      std::string("\xa0\x06\x2a\x10\x03", 5),                                   // unknown field 100
      std::string("\x43\x08\x01\x44\x10\x04", 6),                               // a group, then rows
      std::string("\x43\x08\x01\x4c", 4),                                       // group closed by another
      std::string("\x43\x08\x01", 3),                                           // group never closed
      std::string("\x44", 1),                                                   // a group end alone
      std::string("\x00\x01", 2),                                               // field 0
      std::string("\xcd\xff\xca\xaf\x3d\x00\x00\x00\x00\x10\x05", 11),           // a tag past 32 bits: its low ones
      std::string("\x80\x99\xba\xff\x93\x45\x02", 7),                             // a tag of six bytes
      std::string("\x16\x01", 2),                                               // wire type 6
      std::string("\x17\x01", 2),                                               // wire type 7
      std::string("\x0a\x03" "\xff\xfe\x00", 5),                                // id of any bytes
  };
  for (const std::string& bytes : inputs) {
    wire_check::TerminalInfo expected;
    const bool accepted = expected.ParseFromString(bytes);
    TerminalInfo ours;
    EXPECT_EQ(parseTerminalInfo(bytes, ours), accepted) << testing::PrintToString(bytes);
    if (!accepted) continue;
    TerminalInfo theirs;
    if (expected.has_id()) theirs.id = expected.id();
    if (expected.has_rows()) theirs.rows = expected.rows();
    if (expected.has_columns()) theirs.columns = expected.columns();
    if (expected.has_pixelwidth()) theirs.pixelWidth = expected.pixelwidth();
    if (expected.has_pixelheight()) theirs.pixelHeight = expected.pixelheight();
    if (expected.has_cursorrow()) theirs.cursorRow = expected.cursorrow();
    if (expected.has_cursorcolumn()) theirs.cursorColumn = expected.cursorcolumn();
    EXPECT_EQ(described(ours), described(theirs)) << testing::PrintToString(bytes);
  }
}
