#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Wire.h"
#include "kor/ExchangeLog.h"
#include "kor/OutputBuffer.h"

using namespace kor;

namespace {

// Output read into the window as the terminal reader does it: straight into its room, then
// committed, the record sharing the bytes.
void receive(OutputBuffer& output, ExchangeLog& log, const std::string& text) {
  AppendRoom room = outputRoom(output, text.size());
  size_t done = 0;
  for (int i = 0; i < room.count && done < text.size(); ++i) {
    const size_t take = std::min(room.length[i], text.size() - done);
    std::memcpy(room.data[i], text.data() + done, take);
    done += take;
  }
  BytePiece pieces[2];
  const size_t count = commitOutput(output, done, pieces);
  appendSharedExchange(log, kReceivedMark, pieces, count);
}

std::string records(const ExchangeLog& log, int64_t cursor) { return flatten(exchangeReadReply(log, cursor)).substr(9); }

}  // namespace

TEST(ExchangeLog, RecordsByCursorAndDropsTheOldest) {
  OutputBuffer output = makeOutputBuffer(1 << 20);
  ExchangeLog log;
  log.limit = 2 * sizeof(ExchangeLog::Entry) + 6;  // two entries of up to six bytes together
  appendExchange(log, kSentMark, "ls\r", 3);
  receive(output, log, "a\n");
  std::string reply = flatten(exchangeReadReply(log, -1));
  EXPECT_EQ(decodeInt64(reply.data()), 2);
  EXPECT_EQ(reply.substr(8), std::string("\0>\0\0\0\3ls\r<\0\0\0\2a\n", 16));

  receive(output, log, "bcd");  // three entries do not fit: the first goes
  EXPECT_EQ(log.first, 1);
  reply = flatten(exchangeReadReply(log, 0));
  EXPECT_EQ(reply[8], 1);  // gap
  EXPECT_EQ(reply.substr(9), std::string("<\0\0\0\2a\n<\0\0\0\3bcd", 15));
  EXPECT_EQ(records(log, 2), std::string("<\0\0\0\3bcd", 8));
  reply = flatten(exchangeReadReply(log, 7));
  EXPECT_EQ(decodeInt64(reply.data()), 3);
  EXPECT_EQ(reply.size(), 9u);

  // An entry bigger than the whole limit is still kept, alone.
  appendExchange(log, kSentMark, "0123456789", 10);
  EXPECT_EQ(log.records.size(), 1u);
}

TEST(ExchangeLog, OutputIsKeptOnceAndOutlivesTheWindowWhileRecorded) {
  OutputBuffer output = makeOutputBuffer(8);
  ExchangeLog log;
  receive(output, log, "abcdef");
  receive(output, log, "ghijkl");  // the window keeps "efghijkl"
  EXPECT_EQ(log.records.back().shared[0].block.get(), output.chain.blocks.back().get());  // no copy
  EXPECT_EQ(records(log, -1), std::string("<\0\0\0\6abcdef<\0\0\0\6ghijkl", 22));

  // A read that fills one block and goes on into the next is one entry in two pieces.
  OutputBuffer big = makeOutputBuffer(1 << 20);
  ExchangeLog split;
  receive(big, split, std::string(kFirstBlock - 2, 'x'));
  receive(big, split, "efg");
  ASSERT_EQ(big.chain.blocks.size(), 2u);
  EXPECT_EQ(split.records.back().shared[1].length, 1u);
  big = OutputBuffer{};  // the window goes; the record still holds what it refers to
  EXPECT_EQ(records(split, 1), std::string("<\0\0\0\3efg", 8));
}

TEST(ExchangeLog, ALimitedReadCarriesTheWholeRecordsThatFit) {
  ExchangeLog log;
  for (const char* data : {"abc", "def", "ghi"}) appendExchange(log, kReceivedMark, data, 3);  // 8 bytes each
  struct Case {
    int64_t cursor;
    uint32_t most;
    int64_t next;
    std::string records;
  } cases[] = {
      {-1, 1, 1, std::string("<\0\0\0\3abc", 8)},  // at least one, however small the limit
      {0, 15, 1, std::string("<\0\0\0\3abc", 8)},
      {0, 16, 2, std::string("<\0\0\0\3abc<\0\0\0\3def", 16)},
      {1, 100, 3, std::string("<\0\0\0\3def<\0\0\0\3ghi", 16)},
      {3, 8, 3, ""},
  };
  for (const Case& c : cases) {
    std::string reply = flatten(exchangeReadReply(log, c.cursor, c.most));
    EXPECT_EQ(decodeInt64(reply.data()), c.next) << c.cursor << " " << c.most;
    EXPECT_EQ(reply.substr(9), c.records) << c.cursor << " " << c.most;
  }
}
