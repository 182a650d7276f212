// The TerminalInfo payload of resize requests.
#include <gtest/gtest.h>

#include <string>

#include "TerminalInfo.pb.h"
#include "client/TerminalSize.h"

using namespace kor;

// The expected bytes hold the four size fields in order, each written even when it is zero, and
// nothing else. Parsing the payload back confirms the values and that id and cursorrow stay unset.
TEST(TerminalSize, TerminalInfoWritesAllFourSizeFieldsEvenWhenZero) {
  EXPECT_EQ(terminalInfoPayload(24, 80, 0, 0), std::string("\x10\x18\x18\x50\x20\x00\x28\x00", 8));
  TerminalInfo back;
  ASSERT_TRUE(back.ParseFromString(terminalInfoPayload(50, 200, 1600, 900)));
  EXPECT_EQ(back.rows(), 50);
  EXPECT_EQ(back.columns(), 200);
  EXPECT_EQ(back.pixelwidth(), 1600);
  EXPECT_EQ(back.pixelheight(), 900);
  EXPECT_FALSE(back.has_id());
  EXPECT_FALSE(back.has_cursorrow());
}

// A negative int32 is sign-extended to a ten-byte varint, so -1 takes its tag byte plus ten bytes,
// 11 in all. The three zero fields that follow add two bytes each, 6 in all.
TEST(TerminalSize, NegativeSizesAreSentAsTenByteVarints) {
  const std::string payload = terminalInfoPayload(-1, 0, 0, 0);
  EXPECT_EQ(payload.substr(0, 11), std::string("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11));
  EXPECT_EQ(payload.size(), 11u + 6u);
}
