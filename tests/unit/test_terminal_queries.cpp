/*
 * Tests the filter that removes terminal queries from output while passing everything else through
 * unchanged. Text goes through a QueryFilter in chunks, and releaseQueries then hands back any
 * bytes held for an unfinished sequence. Each case runs at every split point and byte by byte, so
 * the result must not depend on where chunks break. ReplayFilter separates history from live
 * output by cursor, answeredOnly removes just the queries the daemon answers, and coloursAsked
 * lists the colours an OSC payload asks for.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/TerminalQueries.h"

using namespace kor;

namespace {

// Both chunks share one filter so that a sequence cut at the split is finished by the second
// chunk. Without the final releaseQueries, a trailing partial sequence would vanish from the
// result.
std::string filtered(const std::string& text, size_t split) {
  QueryFilter filter;
  std::string out = filterQueries(filter, text.substr(0, split));
  out += filterQueries(filter, text.substr(split));
  return out + releaseQueries(filter);
}

}  // namespace

TEST(TerminalQueries, RemovesQueriesAndNothingElseWhereverTheChunksSplit) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text and settings", "a\x1b[1;31mb\x1b[0m\x1b[?1049h\x1b[2J\r\n", "a\x1b[1;31mb\x1b[0m\x1b[?1049h\x1b[2J\r\n"},
      {"cursor position and status reports", "x\x1b[6ny\x1b[5n\x1b[?6n\x1b[?26nz", "xyz"},
      {"device attributes", "\x1b[c\x1b[0c\x1b[>c\x1b[>0c\x1b[=c\x1bZ.", "."},
      {"not device attributes", "\x1b[?1;2c\x1b[>4;1m\x1b[>1n", "\x1b[?1;2c\x1b[>4;1m\x1b[>1n"},
      {"mode and setting requests", "\x1b[?2004$p\x1b[4$p\x1bP$qm\x1b\\\x1bP$q\"p\x07|", "|"},
      {"terminal name and capabilities", "\x1b[>q\x1b[>0q\x1bP+q544e\x1b\\\x1b[0 q", "\x1b[0 q"},
      {"window and title reports", "\x1b[14t\x1b[18;0t\x1b[21t\x1b[22;0t\x1b[8;24;80t", "\x1b[22;0t\x1b[8;24;80t"},
      {"colour queries", "\x1b]11;?\x07\x1b]10;?\x1b\\\x1b]4;1;?\x07\x1b]52;c;?\x07k", "k"},
      {"colour settings", "\x1b]11;#000000\x07\x1b]4;1;rgb:ff/00/00\x1b\\\x1b]0;title?\x07",
       "\x1b]11;#000000\x07\x1b]4;1;rgb:ff/00/00\x1b\\\x1b]0;title?\x07"},
      {"keyboard and graphics queries", "\x1b[?u\x1b[?4m\x1b[?1;1S\x1b[>1u\x1b[=1;1u", "\x1b[>1u\x1b[=1;1u"},
      {"answerback request", "a\x05" "b", "ab"},
      {"controls inside a query still act", "\x1b[6\rn.", "\r."},
      {"query broken off by the next sequence", "\x1b]11;?\x1b[1mB", "\x1b[1mB"},
      {"cancelled sequence stays", "\x1b[6\x18n", "\x1b[6\x18n"},
      {"long strings pass as they come", "\x1b]52;c;" + std::string(2000, 'A') + "\x07z", "\x1b]52;c;" + std::string(2000, 'A') + "\x07z"},
      {"long string ended by ST", "\x1bPq" + std::string(600, '#') + "\x1b\\\x1b[6n", "\x1bPq" + std::string(600, '#') + "\x1b\\"},
      {"an escape full of controls passes", "\x1b" + std::string(300, '\n') + "c\x1b[c", "\x1b" + std::string(300, '\n') + "c"},
      {"bytes that are not text", std::string("\0\xff\xe4\xb8\xad", 5), std::string("\0\xff\xe4\xb8\xad", 5)},
  };
  for (const Case& c : cases) {
    // The splits run from 0 to the full size, which also covers an empty first chunk and an empty
    // second chunk.
    for (size_t split = 0; split <= c.in.size(); ++split)
      ASSERT_EQ(filtered(c.in, split), c.out) << c.name << " split at " << split;
    QueryFilter byteByByte;
    std::string out;
    // With one byte per call, every multi-byte sequence stays open across calls.
    for (char ch : c.in) out += filterQueries(byteByByte, std::string(1, ch));
    EXPECT_EQ(out + releaseQueries(byteByByte), c.out) << c.name;
  }
}

TEST(TerminalQueries, ReleaseHandsBackAnOpenSequence) {
  QueryFilter filter;
  // "\x1b[6" could still become a query, so it is held back. Releasing it gives it back and resets
  // the filter, which then passes the lone "n".
  EXPECT_EQ(filterQueries(filter, "ab\x1b[6"), "ab");
  EXPECT_EQ(releaseQueries(filter), "\x1b[6");
  EXPECT_EQ(filterQueries(filter, "n"), "n");  // what follows is passed on as it comes
}

// replayedOutput takes a chunk, the cursor just past its end and the cursor where live output
// starts. The second chunk covers 10..19: the held "\x1b[" plus "c" is a history query and is
// dropped, and "\x1b[6n" at 12..15 is dropped too. The "\x1b[c" at 16 is live, so it passes.
TEST(TerminalQueries, ReplayFiltersHistoryAndPassesLiveOutput) {
  ReplayFilter filter;  // output before 16 is history
  EXPECT_EQ(replayedOutput(filter, "ab\x1b[6ncd\x1b[", 10, 16), "abcd");          // 0..9
  EXPECT_EQ(replayedOutput(filter, "cx\x1b[6n\x1b[cy", 20, 16), "x\x1b[cy");     // 10..19, live from "\x1b[c"
  EXPECT_EQ(replayedOutput(filter, "\x1b[6n", 24, 16), "\x1b[6n");
  // The query starts at cursor 2, in history, and ends at 5, live. It is held back and then passed
  // whole.
  ReplayFilter split;  // a query begun in history and ended live reaches the terminal whole
  EXPECT_EQ(replayedOutput(split, "ab\x1b[", 4, 4), "ab");
  EXPECT_EQ(replayedOutput(split, "6nz", 7, 4), "\x1b[6nz");
  ReplayFilter answered;  // ... unless the daemon answers it
  answered.liveAnswered = true;
  EXPECT_EQ(replayedOutput(answered, "ab\x1b[", 4, 4), "ab");
  // With liveAnswered set, the daemon-answered "\x1b[6n" is dropped, while "\x1b[>q", which the
  // daemon does not answer, still passes.
  EXPECT_EQ(replayedOutput(answered, "6nz\x1b[>q", 10, 4), "z\x1b[>q");
}

// With answeredOnly set, only queries the daemon answers are removed, and every other query
// reaches the user's terminal.
TEST(TerminalQueries, LiveOutputLosesOnlyWhatTheDaemonAnswers) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\x1b[6nb\x1b[5n\x1b[?6n\x1b[c\x1b[0c\x1b[>c\x1b[>0c.", "ab."},
      {"\x1b[?2004$p\x1b[18t\x1b[14t\x1b[16t\x1b[19t\x1b]11;?\x07\x1b]10;?;?\x1b\\\x1b]4;1;?;2;?\x07.", "."},
      // asked of the user's terminal still: the daemon does not answer these
      {"\x1b[=c\x1b[>q\x1bP$qm\x1b\\\x1b[?u\x1b[21t\x1bZ\x05\x1b]52;c;?\x07\x1b[4$p",
       "\x1b[=c\x1b[>q\x1bP$qm\x1b\\\x1b[?u\x1b[21t\x1bZ\x05\x1b]52;c;?\x07\x1b[4$p"},
      {"\x1b]4;1;?;2;rgb:ff/00/00\x07", "\x1b]4;1;?;2;rgb:ff/00/00\x07"},  // asks and sets: passed whole
  };
  for (const auto& c : cases) {
    for (size_t split = 0; split <= c.in.size(); ++split) {
      QueryFilter filter;
      filter.answeredOnly = true;
      std::string out = filterQueries(filter, c.in.substr(0, split));
      out += filterQueries(filter, c.in.substr(split));
      ASSERT_EQ(out + releaseQueries(filter), c.out) << c.in << " split at " << split;
    }
  }
}

// Each ";?" after 10 moves on to the next dynamic colour (11, 12) with index -1, and command 4
// takes index and "?" pairs. A payload with any set, incomplete pair, index above 255, colour past
// 12 or unknown command yields nothing at all.
TEST(TerminalQueries, ColoursAsked) {
  auto asked = [](const std::string& payload) {
    std::string text;
    for (const ColourAsked& c : coloursAsked(payload)) text += std::to_string(c.command) + ":" + std::to_string(c.index) + " ";
    return text;
  };
  EXPECT_EQ(asked("11;?"), "11:-1 ");
  EXPECT_EQ(asked("10;?;?;?"), "10:-1 11:-1 12:-1 ");
  EXPECT_EQ(asked("4;1;?;255;?"), "4:1 4:255 ");
  for (const char* none : {"11;rgb:0/0/0", "4;1;?;2", "4;256;?", "12;?;?", "52;c;?", "0;?", "11", "4;x;?", ""})
    EXPECT_EQ(asked(none), "") << none;
}
