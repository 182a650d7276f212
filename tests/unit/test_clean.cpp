/*
 * Tests that cleanText turns raw terminal bytes into the text a terminal would show, that a
 * TextCleaner fed in pieces gives that same text, and that cutToBudget keeps a head and a tail
 * within a byte budget. Cleaning applies CR rewrites, erase sequences and backspaces over whole
 * UTF-8 characters, drops escape sequences and controls, and keeps an unended line. The cleaner
 * puts ended lines in `finished` and returns the open line from finish(). Cuts fall on line ends
 * or, failing that, on UTF-8 character boundaries.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/Budget.h"
#include "text/Clean.h"

using namespace kor;

TEST(Clean, TerminalOutputAsShown) {
  struct Case {
    const char* what;
    std::string raw, shown;
  } cases[] = {
      {"CRLF", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"progress bar", "get 10%\rget 50%\rget 100%\r\n", "get 100%\n"},
      {"shorter rewrite keeps the rest", "abcdef\rXY\n", "XYcdef\n"},
      {"rewrite erased to the end", "downloading\r\x1b[Kdone\n", "done\n"},
      {"whole line erased", "50%\x1b[2K\rok\n", "ok\n"},
      {"backspace", "ab\bX\n", "aX\n"},
      {"backspace over UTF-8", "x\xc3\xa9\by\n", "xy\n"},
      {"UTF-8 over ASCII", "abc\r\xe2\x82\xac\n", "\xe2\x82\xac" "bc\n"},
      {"colours", "\x1b[1;31mred\x1b[0m \x1b[38:2:1:2:3mrgb\x1b[m\n", "red rgb\n"},
      {"charset and keypad", "\x1b(B\x1b)0\x1b=\x1b>x\x1b" "7\x1b" "8\x1b" "c\n", "x\n"},
      {"OSC by BEL and ST", "\x1b]0;title\x07" "a\x1b]133;D;0\x1b\\b\n", "ab\n"},
      {"DCS and APC", "\x1bPq#0;2;0\x1b\\x\x1b_app\x07" "still\x1b\\y\n", "xy\n"},
      {"private CSI", "\x1b[?2004h\x1b[>c\x1b[6nz\n", "z\n"},
      {"bells and controls", "a\x07\x01\x7f" "b\tc\n", "ab\tc\n"},
      {"open line kept", "prompt$ ", "prompt$ "},
      {"high bytes kept", "x\xffy\n", "x\xffy\n"},
      {"cut sequence at the end", "ok\x1b[3", "ok"},
  };
  // Each case runs cleanText on its whole raw text; its name is printed on failure.
  for (const Case& c : cases) EXPECT_EQ(cleanText(c.raw), c.shown) << c.what;
}

// Fed in any pieces, the text is the same as cleaned at once; ended lines are final.
TEST(Clean, PiecesMakeTheSameText) {
  const std::string raw =
      "\x1b[32mget\x1b[0m 1%\r\x1b[Kget 99%\r\nline\x1b]0;t\x1b\\ two\b\bO\r\n\xe2\x82\xac\x1b(Bend";
  const std::string whole = cleanText(raw);
  for (size_t piece = 1; piece <= 5; ++piece) {
    TextCleaner cleaner;
    std::string out;
    // Piece size 1 cuts at every byte, so every escape sequence, CRLF and multi-byte character in
    // raw is split somewhere across the sizes tried.
    for (size_t at = 0; at < raw.size(); at += piece) {
      cleaner.feed(raw.substr(at, piece));
      // Only ended lines are taken and cleared each step; the line in progress stays in the
      // cleaner because a later CR or backspace can still rewrite it.
      out += cleaner.finished;
      cleaner.finished.clear();
    }
    // Raw ends in "end" without a newline, so finish() must return that open line for the sum to
    // match.
    EXPECT_EQ(out + cleaner.finish(), whole) << piece;
  }
}

TEST(Budget, KeepsHeadAndTail) {
  EXPECT_EQ(cutToBudget("short", 10).omitted(), 0u);
  EXPECT_EQ(cutToBudget("short", 10).headEnd, 5u);

  std::string text;
  for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i) + "\n";
  const BudgetCut cut = cutToBudget(text, 200);
  EXPECT_LE(cut.headEnd + (text.size() - cut.tailStart), 200u);
  // Lines here are 7 to 9 bytes, so snapping both cuts back to line ends may lose at most 50 of
  // the 200 bytes.
  EXPECT_GE(cut.headEnd + (text.size() - cut.tailStart), 150u);
  EXPECT_EQ(text[cut.headEnd - 1], '\n');  // whole lines where a line ends near the cut
  EXPECT_EQ(text[cut.tailStart - 1], '\n');
  EXPECT_EQ(text.substr(0, 7), "line 0\n");
  // Holds only when omitted() equals tailStart minus headEnd.
  EXPECT_EQ(cut.tailStart + cut.omitted(), cut.tailStart + (cut.tailStart - cut.headEnd));

  // Never inside a UTF-8 character, even without line ends.
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xe2\x82\xac";
  const BudgetCut utf = cutToBudget(euros, 50);
  // Each euro is three bytes, so a cut on a character boundary is a multiple of 3.
  EXPECT_EQ(utf.headEnd % 3, 0u);
  EXPECT_EQ(utf.tailStart % 3, 0u);
  EXPECT_LE(utf.headEnd + (euros.size() - utf.tailStart), 50u);
  EXPECT_NE(omissionNote(12, "read on").find("12 bytes"), std::string::npos);
}
