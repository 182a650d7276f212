#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/Wire.h"
#include "kor/OutputBuffer.h"

using namespace kor;

namespace {

struct Read {
  int64_t next;
  bool gap;
  std::string data;
};

Read readAt(const OutputBuffer& buffer, int64_t cursor, uint32_t maxBytes = 0) {
  std::string reply = flatten(outputReadReply(buffer, cursor, maxBytes));
  return Read{decodeInt64(reply.data()), reply[8] != 0, reply.substr(9)};
}

void append(OutputBuffer& buffer, const std::string& text) { appendOutput(buffer, text.data(), text.size()); }

}  // namespace

TEST(OutputBuffer, ReadsByCursorWithinTheWindow) {
  OutputBuffer buffer = makeOutputBuffer(8);
  EXPECT_TRUE(buffer.chain.blocks.empty());  // nothing allocated before output arrives
  Read empty = readAt(buffer, -1);
  EXPECT_EQ(empty.next, 0);
  EXPECT_FALSE(empty.gap);
  EXPECT_EQ(empty.data, "");

  append(buffer, "abcdef");
  append(buffer, "ghij");  // wraps: keeps "cdefghij"
  EXPECT_EQ(tailCursor(buffer), 2);
  EXPECT_EQ(buffer.head, 10);
  struct Case {
    int64_t cursor;
    int64_t next;
    bool gap;
    const char* data;
  } cases[] = {
      {-1, 10, false, "cdefghij"},  // oldest retained, no gap
      {0, 10, true, "cdefghij"},    // fell out of the window
      {2, 10, false, "cdefghij"},
      {7, 10, false, "hij"},
      {10, 10, false, ""},          // at the head
      {99, 10, false, ""},          // beyond the head: head as next cursor
  };
  for (const Case& c : cases) {
    Read r = readAt(buffer, c.cursor);
    EXPECT_EQ(r.next, c.next) << c.cursor;
    EXPECT_EQ(r.gap, c.gap) << c.cursor;
    EXPECT_EQ(r.data, c.data) << c.cursor;
  }
}

TEST(OutputBuffer, ALimitedReadEndsWhereItsBytesEnd) {
  OutputBuffer buffer = makeOutputBuffer(20000);
  std::string text;
  for (int i = 0; text.size() < 30000; ++i) text += std::to_string(i) + ",";
  append(buffer, text);  // several blocks; the oldest 10000 and more bytes are gone
  const int64_t head = buffer.head, tail = tailCursor(buffer);
  const std::string kept = text.substr(text.size() - 20000);
  struct Case {
    int64_t cursor;
    uint32_t most;
    int64_t next;
    bool gap;
    std::string data;
  } cases[] = {
      {-1, 3, tail + 3, false, kept.substr(0, 3)},
      {0, 3, tail + 3, true, kept.substr(0, 3)},
      {tail + 100, 15000, tail + 15100, false, kept.substr(100, 15000)},  // across blocks
      {head - 5, 100, head, false, kept.substr(20000 - 5)},
      {head, 3, head, false, ""},
  };
  for (const Case& c : cases) {
    Read r = readAt(buffer, c.cursor, c.most);
    EXPECT_EQ(r.next, c.next) << c.cursor;
    EXPECT_EQ(r.gap, c.gap) << c.cursor;
    EXPECT_EQ(r.data, c.data) << c.cursor;
  }
}

TEST(OutputBuffer, GrowsOnlyAsOutputArrivesAndKeepsTheNewestBytes) {
  OutputBuffer buffer = makeOutputBuffer(3 * kLargestBlock + 5);
  append(buffer, "x");
  EXPECT_LT(buffer.chain.blocks.front()->capacity, kLargestBlock);
  std::string stream = "x";
  for (int i = 0; i < 5000; ++i) {
    std::string piece = std::to_string(i) + ",";
    append(buffer, piece);
    stream += piece;
  }
  EXPECT_EQ(readAt(buffer, 0).data, stream);
  // Across block boundaries, the window keeps exactly the newest limit bytes.
  std::string big;
  for (int i = 0; big.size() < 10 * kLargestBlock; ++i) big += std::to_string(i) + ";";
  for (size_t at = 0; at < big.size(); at += 70000) append(buffer, big.substr(at, 70000));
  stream += big;
  EXPECT_LE(buffer.chain.blocks.size(), 4u);  // memory: the limit plus one block
  EXPECT_EQ(readAt(buffer, -1).data, stream.substr(stream.size() - buffer.limit));
  EXPECT_EQ(readAt(buffer, buffer.head - 3).data, stream.substr(stream.size() - 3));
  // One write larger than the window keeps only its tail.
  OutputBuffer small = makeOutputBuffer(4);
  append(small, "ab");
  append(small, "0123456789");
  EXPECT_EQ(readAt(small, -1).data, "6789");
  EXPECT_EQ(tailCursor(small), 8);
  append(small, "xy");
  EXPECT_EQ(readAt(small, -1).data, "89xy");
}

namespace {

// An empty file open for reading and writing, gone from the directory already.
int scratchFile() {
  char path[] = "/tmp/korwindowXXXXXX";
  const int fd = mkstemp(path);
  unlink(path);
  return fd;
}

}  // namespace

TEST(OutputBuffer, AWindowMovedToAFileReadsTheSameBytesAtTheSameCursors) {
  OutputBuffer buffer = makeOutputBuffer(3 * kLargestBlock + 5);
  std::string stream;
  for (int i = 0; stream.size() < 5 * kLargestBlock; ++i) stream += std::to_string(i) + ",";
  for (size_t at = 0; at < stream.size(); at += 70000) append(buffer, stream.substr(at, 70000));
  const int64_t head = buffer.head, tail = tailCursor(buffer);
  struct Case {
    int64_t cursor;
    uint32_t most;
  } cases[] = {
      {-1, 0}, {0, 0}, {tail, 0}, {tail, 10},                          // the oldest byte, and a gap before it
      {tail + 1000, kLargestBlock + 7}, {(tail + head) / 2, 0},         // across blocks, the middle
      {head - 3, 0}, {head - 3, 100}, {head, 0}, {head + 50, 4},       // the newest bytes, the head, past it
  };
  std::vector<std::string> before;
  for (const Case& c : cases) before.push_back(flatten(outputReadReply(buffer, c.cursor, c.most)));

  const int fd = scratchFile();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(moveWindowToFile(buffer, fd), "");
  EXPECT_TRUE(buffer.chain.blocks.empty() && !buffer.chain.spare);  // the memory is let go
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 3 * static_cast<off_t>(kLargestBlock) + 5);
  EXPECT_EQ(tailCursor(buffer), tail);
  for (size_t i = 0; i < before.size(); ++i) {
    const Case& c = cases[i];
    const ReplyBytes reply = outputReadReply(buffer, c.cursor, c.most);
    EXPECT_EQ(flatten(reply), before[i]) << c.cursor << " " << c.most;
    EXPECT_EQ(outputReadReplySize(buffer, c.cursor, c.most), before[i].size()) << c.cursor << " " << c.most;
    for (const BytePiece& piece : reply.pieces) EXPECT_LE(piece.length, kLargestBlock);
  }
  // A file that cannot be read any more ends the bytes where they end: the cursor says so.
  close(fd);
  const Read unreadable = readAt(buffer, tail);
  EXPECT_EQ(unreadable.next, tail);
  EXPECT_EQ(unreadable.data, "");
}

TEST(OutputBuffer, AWindowThatCannotBeWrittenStaysInMemory) {
  OutputBuffer buffer = makeOutputBuffer(100);
  append(buffer, "kept");
  const int full = open("/dev/full", O_RDWR | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(moveWindowToFile(buffer, full), "No space left on device");
  close(full);
  EXPECT_EQ(buffer.file, -1);
  EXPECT_EQ(readAt(buffer, -1).data, "kept");
}
