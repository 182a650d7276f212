// The reader of the shell's events: what it reports for real sequences, and that it reports the
// same whether the output comes whole, cut anywhere in two, or byte by byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "text/ShellEvents.h"

using namespace kor;

namespace {

// An event list in a short form: "on@0 off@8 A@9/own:12.3 D0@20 start@30 end7@40".
std::string shown(const std::vector<ShellEvent>& events) {
  std::ostringstream out;
  for (const ShellEvent& e : events) {
    if (out.tellp() > 0) out << ' ';
    switch (e.kind) {
      case ShellEvent::kPasteOn: out << "on"; break;
      case ShellEvent::kPasteOff: out << "off"; break;
      case ShellEvent::kMarkerStart: out << "start"; break;
      case ShellEvent::kMarkerEnd: out << "end" << e.status; break;
      case ShellEvent::kMark:
        out << e.letter;
        if (e.letter == 'D') out << e.status;
        break;
      case ShellEvent::kTitle: out << "title(" << e.text << ")"; break;
    }
    out << '@' << e.at << '-' << e.end;
    if (e.own) out << "/own" << (e.id.empty() ? "" : ":" + e.id);
    if (e.ahead) out << "/ahead";
    if (e.frame) out << "/frame";
    if (e.oneLine) out << "/oneline";
    if (e.rejected) out << "/rejected";
  }
  return out.str();
}

std::string readEveryWay(const std::string& text, const std::string& token = "") {
  const std::string whole = shown(shellEventsOf(text, token));
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    ShellEventReader reader;
    if (!token.empty()) reader.watchMarker(token);
    std::vector<ShellEvent> events;
    reader.feed(text.data(), cut, events);
    reader.feed(text.data() + cut, text.size() - cut, events);
    EXPECT_EQ(shown(events), whole) << "cut at " << cut << " of " << text;
  }
  ShellEventReader reader;
  if (!token.empty()) reader.watchMarker(token);
  std::vector<ShellEvent> events;
  for (char c : text) reader.feed(&c, 1, events);
  EXPECT_EQ(shown(events), whole) << "byte by byte: " << text;
  return whole;
}

}  // namespace

TEST(ShellEvents, SequencesAsATerminalReadsThem) {
  struct Case {
    std::string text;
    std::string events;
  } cases[] = {
      {"plain output\r\n$ ", ""},
      {"\x1b]133;A\x07$ ", "A@0-8"},
      {"\x1b]133;A\x1b\\$ \x1b]133;B\x1b\\", "A@0-9 B@11-20"},
      {"\x1b]133;C\x07out\x1b]133;D;0\x07", "C@0-8 D0@11-21"},
      {"\x1b]133;D;7;aid=3\x07", "D7@0-16"},
      {"\x1b]133;D\x07\x1b]133;D;x\x07\x1b]133;D;\x07", "D-1@0-8 D-1@8-18 D-1@18-27"},
      {"\x1b]133;D;2147483647\x07\x1b]133;D;2147483648\x07", "D2147483647@0-19 D-1@19-38"},
      {"\x1b]133;Ax\x07\x1b]133;E\x07\x1b]1337;A\x07\x1b]7;file://h/\x07", ""},
      // Cut short by another escape, or cancelled by CAN or SUB, as a terminal cancels it.
      {"\x1b]133;A\x1b[0m$ ", ""},
      {"\x1b]133;C\x18\x07", ""},
      {"\x1b]133;C\x1a", ""},
      {"\x1b]133;A", ""},
      // A long OSC (a clipboard) is followed to its end; a mark right after counts.
      {"\x1b]52;c;" + std::string(5000, 'Q') + "\x1b\\\x1b]133;B\x07", "B@5009-5017"},
      // korctl's own marks.
      {"\x1b]133;D;0;korctl=812.4\a\x1b]133;A;korctl=812.4\a", "D0@0-23/own:812.4 A@23-44/own:812.4"},
      {"\x1b]133;A;ahead;korctl=9.1\a\x1b]133;A;ahead\a", "A@0-25/own:9.1/ahead A@25-39"},
      {"\x1b]133;A;ahead;frame;korctl=9.1\a\x1b]133;A;frame\a", "A@0-31/own:9.1/ahead/frame A@31-45"},
      {"\x1b]133;A;oneline;korctl=9.1\a", "A@0-27/own:9.1/oneline"},
      {"\x1b]133;D;123;rejected;korctl=9.2\a", "D123@0-32/own:9.2/rejected"},
      {"\x1b]133;C;korctl\a\x1b]133;C;korctlx\a\x1b]133;C;xkorctl\a", "C@0-15/own C@15-31 C@31-47"},
      // Paste switches: a private mode list, read whole.
      {"\x1b[?2004h$ ", "on@0-8"},
      {"\x1b[?1;2004;25h\x1b[?2004;1l", "on@0-13 off@13-23"},
      {"\x1b[?2004l\r\nx\x1b[?1;2004h", "off@0-8 on@11-21"},
      {"\x1b[?20040h\x1b[2004h\x1b[?2004$h", ""},  // another mode, not private, an intermediate
      {"\x1b[?2004\x1b[?2004l", "off@7-15"},       // the first is cut short
      {"\x1b[?20\r04h", "on@0-9"},                 // a control byte inside acts without ending it
  };
  for (const Case& c : cases) EXPECT_EQ(readEveryWay(c.text), c.events) << c.text.substr(0, 40);
}

TEST(ShellEvents, MarkerLinesOfTheWatchedTokenOnly) {
  const std::string w = "KORCTL_0a1b2c3d";
  struct Case {
    std::string text;
    std::string events;
  } cases[] = {
      {w + "\r\nout\r\n" + w + ":3\r\n", "start@0-17 end3@22-41"},
      {w + "\nout\n" + w + ":0\n", "start@0-16 end0@20-38"},
      {w + ":\r\n" + w + "x\r\n" + w + "\rx" + w + ":12x\n", ""},
      {"KORCTL_ffffffff\r\n" + w + ":99999999999\r\n", "end1215752191@17-46"},
      // Marks among the lines keep their order.
      {"\x1b]133;C\a" + w + "\r\n\x1b]133;D;0\a", "C@0-8 start@8-25 D0@25-35"},
      {"xKORCTL_0a1b" + std::string("2c3d\r\n"), "start@1-18"},
  };
  for (const Case& c : cases) EXPECT_EQ(readEveryWay(c.text, "0a1b2c3d"), c.events) << c.text;
}

TEST(ShellEvents, NoiseEndsForTheOutputsCleaning) {
  const std::string text = "\x1b[?2004l\x1b]133;C;korctl=1.1\a\x1b[0mx";
  EXPECT_EQ(pasteSwitchEnd(text, 0, text.size()), 8u);
  EXPECT_EQ(markEnd(text, 8, text.size()), 27u);
  EXPECT_EQ(markEnd(text, 0, text.size()), 0u);
  EXPECT_EQ(pasteSwitchEnd(text, 27, text.size()), 27u);
  EXPECT_EQ(markEnd(text, 8, 20), 8u);  // not ended within the bounds
}
