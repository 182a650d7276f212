/*
 * Checks the wire helpers against byte strings built by hand. It covers frame headers, big-endian
 * 64-bit integers, cursor reply headers and their flag bits, exchange records, screen images, wait
 * requests and quiet replies. Each encoder is held to exact bytes, and each decoder gets the bytes
 * back as they were sent. Short, cut or damaged input is then fed in to show the decoders refuse
 * it, or stop at the last whole record, rather than read past the end.
 */
#include <gtest/gtest.h>

#include <tuple>

#include <string>
#include <vector>

#include "base/Wire.h"

using namespace kor;

namespace {

// Built byte by byte here, not with the module's encoders, so an encoder fault cannot hide.
std::string record(char direction, const std::string& data) {
  // Layout: a direction byte, a four-byte big-endian length, then the data. For example "ls\r"
  // becomes the direction byte, 0 0 0 3, and the three bytes, eight in all.
  const uint32_t n = static_cast<uint32_t>(data.size());
  std::string out(1, direction);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  return out + data;
}

// The next cursor as eight big-endian bytes, then one flag byte, which is 7 when gap is asked for
// and 0 otherwise.
std::string header(long long next, bool gap) {
  std::string out;
  // Shifting the unsigned value keeps a negative cursor such as -2 as its two's-complement bytes,
  // with no sign bits shifted in.
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<unsigned long long>(next) >> shift) & 0xff);
  return out + static_cast<char>(gap ? 7 : 0);
}

}  // namespace

// A frame header is a type byte then a four-byte big-endian length, so 0x01020304 is written 01 02
// 03 04. encodeInt64 is big-endian two's complement: -1 is eight 0xff bytes, and 258 ends in 01
// 02.
TEST(Wire, FrameEncoding) {
  EXPECT_EQ(encodeFrameHeader(4, 0), std::string("\x04\0\0\0\0", 5));
  EXPECT_EQ(encodeFrameHeader(1, 0x01020304), std::string("\x01\x01\x02\x03\x04", 5));
  EXPECT_EQ(encodeInt64(-1), std::string(8, '\xff'));
  EXPECT_EQ(encodeInt64(258), std::string("\0\0\0\0\0\0\x01\x02", 8));
  EXPECT_EQ(decodeInt64(encodeInt64(-123456789012345LL).data()), -123456789012345LL);
  FrameHeader frame = decodeFrameHeader(std::string("\xc1\xff\x00\x00\x01", 5).data());
  EXPECT_EQ(frame.type, 0xc1);
  EXPECT_EQ(frame.length, 0xff000001u);  // bytes above 0x7f are not sign-extended
}

TEST(Wire, CursorReplyHeader) {
  EXPECT_EQ(encodeCursorReplyHeader(-1, true), std::string(8, '\xff') + '\x01');
  EXPECT_EQ(encodeCursorReplyHeader(258, false), header(258, false).substr(0, 8) + '\0');
  CursorReplyHeader parsed;
  EXPECT_TRUE(decodeCursorReplyHeader(header(1LL << 40, true) + "data", parsed));
  EXPECT_EQ(parsed.nextCursor, 1LL << 40);
  EXPECT_TRUE(parsed.gap);  // any non-zero flag byte
  // Preset to non-zero values so the failed decode of a header one byte short is seen to reset the
  // fields, not leave them.
  parsed = CursorReplyHeader{5, true};
  EXPECT_FALSE(decodeCursorReplyHeader(std::string(8, '\x01'), parsed));
  EXPECT_EQ(parsed.nextCursor, 0);
  EXPECT_FALSE(parsed.gap);
}

TEST(Wire, ParsesRecordsCursorAndGap) {
  // The direction byte is kept as given, even 'x', and an empty record still counts as a record.
  ExchangeReply reply = parseExchange(header(-2, true) + record('>', "ls\r") + record('<', "") + record('x', "out"));
  EXPECT_EQ(reply.nextCursor, -2);
  EXPECT_TRUE(reply.gap);
  ASSERT_EQ(reply.records.size(), 3u);
  EXPECT_EQ(reply.records[0].direction, '>');
  EXPECT_EQ(reply.records[0].data, "ls\r");
  EXPECT_EQ(reply.records[1].data, "");
  EXPECT_EQ(reply.records[2].direction, 'x');
  EXPECT_EQ(reply.records[2].data, "out");
}

TEST(Wire, ShortOrDamagedExchangePayloads) {
  // Anything shorter than the nine-byte header gives cursor 0, no gap and no records.
  for (const std::string& shortPayload : {std::string(), std::string(8, '\x01')}) {
    ExchangeReply reply = parseExchange(shortPayload);
    EXPECT_EQ(reply.nextCursor, 0);
    EXPECT_FALSE(reply.gap);
    EXPECT_TRUE(reply.records.empty());
  }
  // A record whose length claims more than remains ends the list; so does a partial header.
  std::string truncated = record('>', "abcdef");
  // The length still claims 6 bytes, but only 5 remain.
  truncated.resize(truncated.size() - 1);
  EXPECT_EQ(parseExchange(header(5, false) + record('>', "ok") + truncated).records.size(), 1u);
  // A direction byte and only half of a length field.
  EXPECT_EQ(parseExchange(header(5, false) + record('>', "ok") + std::string("\x3e\0\0", 3)).records.size(), 1u);
  // A length near 2^32 must not wrap around the bounds check.
  EXPECT_TRUE(parseExchange(header(5, false) + std::string("\x3e\xff\xff\xff\xff", 5) + "x").records.empty());
}

TEST(Wire, EncodedRecordsParseBack) {
  const std::vector<ExchangeRecord> records = {
      {kSentMark, "ls\r"}, {kReceivedMark, ""}, {kReceivedMark, std::string("\0\xff", 2) + std::string(70000, 'x')}};
  std::string payload = encodeCursorReplyHeader(3, false);
  for (const ExchangeRecord& r : records) appendExchangeRecord(payload, r);
  // The first record starts after the nine-byte header and is 1 + 4 + 3 = 8 bytes, the same as the
  // hand-built one.
  EXPECT_EQ(payload.substr(9, 8), record(kSentMark, "ls\r"));
  ExchangeReply reply = parseExchange(payload);
  ASSERT_EQ(reply.records.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(reply.records[i].direction, records[i].direction) << i;
    EXPECT_EQ(reply.records[i].data, records[i].data) << i;
  }
  EXPECT_EQ(reply.nextCursor, 3);
}

TEST(Wire, ScreenReplyRoundTripsAndRefusesTruncation) {
  // A negative head, a column past 255 and a line holding an escape and a NUL. The decoder is also
  // given trailing bytes it must ignore.
  ScreenImage image;
  image.head = -2;
  image.rows = 3;
  image.cols = 300;
  image.cursorRow = 2;
  image.cursorCol = 299;
  image.cursorVisible = false;
  image.alternate = true;
  image.lines = {"a", "", std::string("\x1b[0m\0z", 6)};
  image.behind = 60006;
  std::string payload = encodeScreenReply(image);
  ScreenImage back;
  ASSERT_TRUE(decodeScreenReply(payload + "later fields", back));
  EXPECT_EQ(back.head, -2);
  EXPECT_EQ(back.rows, 3);
  EXPECT_EQ(back.cols, 300);
  EXPECT_EQ(back.cursorRow, 2);
  EXPECT_EQ(back.cursorCol, 299);
  EXPECT_FALSE(back.cursorVisible);
  EXPECT_TRUE(back.alternate);
  EXPECT_EQ(back.lines, image.lines);
  EXPECT_EQ(back.behind, 60006);
  const size_t older = payload.size() - 8;  // an older daemon's reply: drawn to the end
  ASSERT_TRUE(decodeScreenReply(payload.substr(0, older), back));
  EXPECT_EQ(back.behind, 0);
  // Every other prefix, from empty to one byte short, must be refused; only the whole reply and
  // the reply without its last eight bytes decode.
  for (size_t cut = 0; cut < payload.size(); ++cut)
    if (cut != older) {
      EXPECT_FALSE(decodeScreenReply(payload.substr(0, cut), back)) << cut;
    }
}

TEST(Wire, WaitingReadsAndQuietWaitsRoundTrip) {
  // With maxBytes 0 the request takes the shorter form. A limit takes the longer form, and the
  // decoder picks the form by the length it is given.
  WaitRead plain{kSniff, -1, 500, 0};
  std::string bytes = encodeWaitRead(plain);
  ASSERT_EQ(bytes.size(), kWaitReadSize);  // without a limit, the form every daemon knows
  WaitRead back = decodeWaitRead(bytes.data(), bytes.size());
  EXPECT_EQ(back.cursor, -1);
  EXPECT_EQ(back.maxBytes, 0u);
  WaitRead limited{kReadOutput, 1LL << 40, 0, 4096};
  bytes = encodeWaitRead(limited);
  ASSERT_EQ(bytes.size(), kLimitedWaitReadSize);
  back = decodeWaitRead(bytes.data(), bytes.size());
  EXPECT_EQ(back.readType, kReadOutput);
  EXPECT_EQ(back.cursor, 1LL << 40);
  EXPECT_EQ(back.maxBytes, 4096u);

  // Three four-byte big-endian fields, 60, 2000 and 8192 in that order, then one flag byte.
  bytes = encodeWaitQuiet(WaitQuiet{60, 2000, 8192, kQuietOrPrompt});
  ASSERT_EQ(bytes, std::string("\0\0\0\x3c\0\0\x07\xd0\0\0\x20\0\x01", kWaitQuietSize));
  WaitQuiet quiet = decodeWaitQuiet(bytes.data());
  EXPECT_EQ(quiet.quietMs, 60u);
  EXPECT_EQ(quiet.waitMs, 2000u);
  EXPECT_EQ(quiet.tailMax, 8192u);
  EXPECT_EQ(quiet.flags, kQuietOrPrompt);
}

TEST(Wire, QuietReplyParsesAndRefusesTruncation) {
  // The tail holds a NUL, showing it is taken by length rather than ending at a terminator.
  const std::string payload = encodeQuietReplyHead(kPromptReached, "headCursor=12\nprompt=1\n", 9) + std::string("$ \0", 3);
  QuietReply reply;
  ASSERT_TRUE(decodeQuietReply(payload, reply));
  EXPECT_EQ(reply.outcome, kPromptReached);
  EXPECT_EQ(reply.status, "headCursor=12\nprompt=1\n");
  EXPECT_EQ(reply.tailCursor, 9);
  EXPECT_EQ(reply.tail, std::string("$ \0", 3));
  // Any cut before the tail is refused. The header alone is accepted with an empty tail, since the
  // tail is whatever follows the header.
  const size_t tailStart = payload.size() - 3;
  for (size_t cut = 0; cut < tailStart; ++cut) EXPECT_FALSE(decodeQuietReply(payload.substr(0, cut), reply)) << cut;
  ASSERT_TRUE(decodeQuietReply(payload.substr(0, tailStart), reply));
  EXPECT_EQ(reply.tail, "");
}

TEST(Wire, CursorReplyFlags) {
  CursorReplyHeader header;
  // Bit 0 of the flag byte is gap and bit 1 is ended; each of the four combinations decodes with
  // cursor 7.
  for (const auto& [flags, gap, ended] : {std::tuple<char, bool, bool>{0, false, false}, {1, true, false},
                                          {2, false, true}, {3, true, true}}) {
    ASSERT_TRUE(decodeCursorReplyHeader(encodeInt64(7) + std::string(1, flags), header));
    EXPECT_EQ((std::make_tuple(header.nextCursor, header.gap, header.ended)), std::make_tuple(int64_t{7}, gap, ended));
  }
  // The ended bit reaches an exchange reply too, even one with no records.
  EXPECT_TRUE(parseExchange(encodeInt64(1) + std::string(1, 2)).ended);
}
