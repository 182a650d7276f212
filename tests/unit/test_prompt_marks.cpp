#include <gtest/gtest.h>

#include <string>

#include "text/PromptMarks.h"

using namespace kor;

namespace {

struct Seen {
  int prompt;
  int status;  // -2: no D mark seen
  int paste;
  bool operator==(const Seen& o) const { return prompt == o.prompt && status == o.status && paste == o.paste; }
};

Seen seenOf(const PromptMarks& marks) {
  return Seen{promptState(marks), marks.statusSeen ? marks.lastStatus : -2, marks.paste};
}

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "prompt=" << s.prompt << " status=" << s.status << " paste=" << s.paste;
}

// The same text whole, cut in two at every place, and byte by byte gives the same result.
Seen scanEveryWay(const std::string& text) {
  PromptMarks whole;
  scanMarks(whole, text.data(), text.size());
  const Seen expected = seenOf(whole);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    PromptMarks split;
    scanMarks(split, text.data(), cut);
    scanMarks(split, text.data() + cut, text.size() - cut);
    EXPECT_EQ(seenOf(split), expected) << "cut at " << cut;
  }
  PromptMarks bytes;
  for (char c : text) scanMarks(bytes, &c, 1);
  EXPECT_EQ(seenOf(bytes), expected);
  return expected;
}

}  // namespace

TEST(PromptMarks, MarksPasteSwitchesAndTheirTerminators) {
  struct Case {
    std::string text;
    Seen seen;
  } cases[] = {
      {"plain output\r\n$ ", {-1, -2, -1}},
      {"\x1b]133;A\x07$ ", {1, -2, -1}},
      {"\x1b]133;A\x1b\\$ \x1b]133;B\x1b\\", {1, -2, -1}},
      {"\x1b]133;A\x07$ ls\r\n\x1b]133;C\x07out\r\n", {0, -2, -1}},
      {"\x1b]133;C\x07out\x1b]133;D;0\x07", {-1, 0, -1}},  // no prompt marked yet: unknown
      {"\x1b]133;A\x07\x1b]133;C\x07\x1b]133;D;7;aid=3\x07", {0, 7, -1}},
      {"\x1b]133;A\x07\x1b]133;D;7\x07\x1b]133;A\x07$ ", {1, 7, -1}},
      // korctl's own prompt said a typed line waits: not untouched until its next own prompt
      // or a command's mark; a mark of the user's own prompt does not take it back.
      {"\x1b]133;D;0;korctl\a\x1b]133;A;ahead;korctl\a$ ", {0, 0, -1}},
      {"\x1b]133;A;ahead;korctl\a$ \x1b]133;B\a", {0, -2, -1}},
      {"\x1b]133;A;ahead;korctl\aecho x\x1b]133;C;korctl\ax\x1b]133;D;0;korctl\a\x1b]133;A;korctl\a", {1, 0, -1}},
      {"\x1b]133;A;ahead;korctl\a\x1b]133;A;korctl\x1b\\", {1, -2, -1}},
      {"\x1b]133;A;ahead\a$ ", {1, -2, -1}},  // only korctl's own says it
      {"\x1b]133;D\x07", {-1, -1, -1}},
      {"\x1b]133;D;x\x07", {-1, -1, -1}},
      {"\x1b]133;D;2147483647\x07", {-1, 2147483647, -1}},
      {"\x1b]133;D;2147483648\x07", {-1, -1, -1}},
      {"\x1b]133;D;" + std::string(kOscHeldMax, '0') + "5\x07", {-1, -1, -1}},  // not all kept
      // Cut short by another escape, or cancelled: no mark.
      {"\x1b]133;A\x1b[0m$ ", {-1, -2, -1}},
      {"\x1b]133;A\x18\x07", {-1, -2, -1}},
      {"\x1b]133;A", {-1, -2, -1}},  // not ended yet
      {"\x1b]1337;A\x07\x1b]7;file://h/\x07", {-1, -2, -1}},
      // A long OSC (a clipboard or a link) is followed to its end; a mark right after counts.
      {"\x1b]52;c;" + std::string(5000, 'Q') + "\x1b\\\x1b]133;B\x07", {1, -2, -1}},
      {"\x1b[?2004h$ ", {-1, -2, 1}},
      {"\x1b[?2004h\x1b[?2004l", {-1, -2, 0}},
      {"\x1b[?1;2004;25h", {-1, -2, 1}},
      {"\x1b[?20040h\x1b[2004h\x1b[?2004$h", {-1, -2, -1}},  // other modes, not private, intermediate
      {"\x1b[?2004\x1b[?2004l", {-1, -2, 0}},               // the first is cut short
      {"\x1b[?20\r04h", {-1, -2, 1}},                       // a control byte inside acts without ending it
  };
  for (const Case& c : cases) EXPECT_EQ(scanEveryWay(c.text), c.seen) << c.text.substr(0, 40);
}

TEST(PromptMarks, InputAtThePromptLeavesItUntilTheNextPrompt) {
  PromptMarks marks;
  std::string prompt = "\x1b]133;A\x07$ \x1b]133;B\x07";
  scanMarks(marks, prompt.data(), prompt.size());
  EXPECT_EQ(promptState(marks), 1);
  noteMarksInput(marks);
  EXPECT_EQ(promptState(marks), 0);
  std::string echo = "partial";  // the echo of what was typed changes nothing
  scanMarks(marks, echo.data(), echo.size());
  EXPECT_EQ(promptState(marks), 0);
  scanMarks(marks, prompt.data(), prompt.size());
  EXPECT_EQ(promptState(marks), 1);
}

TEST(PromptMarks, TheNewestTitleIsKept) {
  PromptMarks marks;
  const std::string text = "\x1b]0;user@host: ~\x07out\x1b]2;vim notes.txt\x1b\\\x1b]1;icon only\x07";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    marks = PromptMarks{};
    scanMarks(marks, text.data(), cut);
    scanMarks(marks, text.data() + cut, text.size() - cut);
    ASSERT_EQ(marks.title, "vim notes.txt") << cut;
  }
  const std::string longTitle = "\x1b]2;" + std::string(1000, 't') + "\x07";
  scanMarks(marks, longTitle.data(), longTitle.size());
  EXPECT_EQ(marks.title, std::string(kOscHeldMax - 2, 't'));
}
