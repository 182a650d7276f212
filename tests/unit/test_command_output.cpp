// A command's output cut out of the terminal's: the noise around it dropped from its ends.
#include <gtest/gtest.h>

#include <string>

#include "text/CommandOutput.h"

using namespace kor;

TEST(CommandOutput, CleanedEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ab   \r", "ab   \r"},                   // without escape sequences only the leading end is looked at
      {"x\x1b[mab \r \r", "x\x1b[ma"},
      {"   \r", "   \r"},                       // the spaces reach the start: no marker
      {"ab\r", "ab\r"},                         // no space before the CR run
      {"\r\r\rtext", "text"},                   // leading CR run
      {"\x1b[;0;m\x1b[?2004htext\x1b[?2004l", "text"},
      {"\x1b]1337;CurrentDir=/x\atext", "text"},
      {"\x1b]2;t\x1b\\text", "text"},
      {"\x1b]9;notify\atext", "\x1b]9;notify\atext"},  // not a known OSC
      {"text\x1b]133;B\a\x1b]133;A\a", "text"},
      {"text\x1b]1337;X\x1b\\", "text"},
      {"text\x1b]7;/x\x1b[m\a", "text\x1b]7;/x\x1b[m\a"},  // ESC inside the payload
      {"", ""},
      {"\x1b]133;A\a", ""},
      {"\x1b]133;C;korctl=5.1\a\x1b[?1;2004lout\x1b]133;D;0;korctl=5.2\a", "out"},
      // Attributes set and reset before the output change nothing visible: fish's noise.
      {"\x1b[30m\x1b(B\x1b[m\rtext", "text"},
      {"\x1b(0\x1b)B\x1b[1;31m\x1b[0;0mtext", "text"},
      {"\x1b[0m\x1b[1;31mred\x1b[0m\n", "\x1b[1;31mred\x1b[0m\n"},  // a colour in effect stays
      {"\x1b[30m\x1b(Btext", "\x1b[30m\x1b(Btext"},                    // no reset: kept
      {"\x1b[1mx\x1b[0mtext", "\x1b[1mx\x1b[0mtext"},                  // a visible byte ends the run
      // A cursor-shape reset written with the marks (vi modes, some integrations) shows nothing.
      {"\x1b[0 qabc", "abc"},
      {"\x1b[ q\x1b[0mabc\x1b[2 q", "abc"},
      {"\x1b[0 Qabc", "\x1b[0 Qabc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanCapture(c.in), c.out) << c.in;
    // The same capture inside a larger text: nothing before or after it counts, not even
    // bytes that would end a sequence it leaves open.
    const std::string before = "p\x1b[", after = "m\a\x1b\\ \r";
    size_t start = 0, end = 0;
    captureBounds(before + c.in + after, before.size(), before.size() + c.in.size(), start, end);
    EXPECT_EQ((before + c.in + after).substr(start, end - start), c.out) << c.in;
  }
}

TEST(CommandOutput, NoiseAndPartialLinePrimitives) {
  const std::string t = "\x1b]7;/tmp\a";
  EXPECT_EQ(skipNoise(t, 0, t.size(), false), t.size());
  EXPECT_EQ(skipNoise(t, 0, t.size() - 1, false), 0u);  // terminator beyond end
  EXPECT_EQ(skipNoise("\x1b[0m", 0, 4, false), 0u);     // resets only lead
  EXPECT_EQ(skipNoise("\x1b[0m", 0, 4, true), 4u);
  EXPECT_EQ(skipNoise("\x1b[1m", 0, 4, true), 0u);
  EXPECT_EQ(skipNoise("\x1b]0;t\a", 0, 6, false), 0u);  // titles only lead
  const std::string p = "ok\x1b[1mX\x1b[0m  \r";
  EXPECT_EQ(trimPartialLineMarker(p, 0, p.size()), 2u);
  EXPECT_EQ(trimPartialLineMarker(p, 3, p.size()), 6u);  // an SGR reaching below start stays
  EXPECT_EQ(trimPartialLineMarker("ab   \r", 0, 6), 1u);
  EXPECT_EQ(trimPartialLineMarker("ab \r \r", 0, 6), 1u);
  EXPECT_EQ(trimPartialLineMarker("\x1b  \r", 0, 4), 4u);
}

TEST(CommandOutput, LargeOutputsStayFlat) { EXPECT_EQ(cleanCapture(std::string(1 << 20, '\r')), ""); }
