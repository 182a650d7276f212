// What the shell's events say about one typed command, for the three kinds of frame: where its
// output begins and ends, its status, a continuation prompt; the same for output fed whole,
// cut anywhere in two or byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "RandomText.h"
#include "text/CommandOutput.h"
#include "text/FrameFacts.h"

using namespace kor;

namespace {

const std::string T = "0a1b2c3d";
const std::string W = "KORCTL_0a1b2c3d";
const std::string on = "\x1b[?2004h", off = "\x1b[?2004l";

std::string own(const std::string& mark, const std::string& id) { return "\x1b]133;" + mark + ";korctl=" + id + "\a"; }

// The facts shown in short: "output|status" once ended (the output as run gives it), "parked",
// "started", "accepted" or "".
std::string factsShown(const FrameFacts& facts, const FrameKind& kind, const std::string& text) {
  if (facts.ended) {
    std::string output = text.substr(static_cast<size_t>(facts.outputFrom), static_cast<size_t>(facts.outputTo - facts.outputFrom));
    if (kind.kind != FrameKind::kMarkerLines) output = cleanCapture(output);
    return output + "|" + std::to_string(facts.exitStatus) + (facts.rejected ? " rejected" : "") +
           (facts.cutShort ? " cut short" : "");
  }
  if (facts.parked) return "parked";
  if (facts.started) return "started";
  return facts.accepted ? "accepted" : "";
}

std::string readFacts(const FrameKind& kind, const std::string& text) {
  std::string whole;
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    ShellEventReader reader;
    if (kind.kind == FrameKind::kMarkerLines) reader.watchMarker(kind.token);
    FrameFacts facts;
    std::vector<ShellEvent> events;
    reader.feed(text.data(), cut, events);
    reader.feed(text.data() + cut, text.size() - cut, events);
    for (const ShellEvent& event : events) noteFrameEvent(facts, kind, event);
    const std::string shown = factsShown(facts, kind, text);
    if (cut == 0) whole = shown;
    EXPECT_EQ(shown, whole) << "cut at " << cut;
  }
  return whole;
}

struct Case {
  const char* what;
  std::string text;
  std::string facts;
};

}  // namespace

TEST(FrameFacts, KorctlsOwnMarksOfThePromptTypedAt) {
  const FrameKind kind{FrameKind::kHooks, "42.7", ""};
  const std::string typed = "echo hi\r\n" + off + "\r";
  const Case cases[] = {
      {"ran", typed + own("C", "42.7") + "hi\r\n" + own("D;0", "42.8") + own("A", "42.8") + "$ ", "hi\r\n|0"},
      {"status and noise", typed + own("C", "42.7") + "\x1b]0;title\a\r1\r\n2\r\n" + own("D;3", "42.8"), "1\r\n2\r\n|3"},
      {"no output", typed + own("C", "42.7") + own("D;1", "42.8"), "|1"},
      {"no final newline, partial-line marker", typed + own("C", "42.7") + "abc\x1b[7m%\x1b[27m   \r \r" + own("D;0", "42.8"),
       "abc|0"},
      // A syntax error: the shell ran nothing, its message comes after the paste switch.
      {"refused by the parser", typed + "bash: syntax error\r\n" + own("D;2", "42.8"), "bash: syntax error\r\n|2"},
      // Marks of other prompts or shells, and marks without an ID, are someone else's.
      {"others' marks", typed + own("C", "42.7") + "x" + own("D;9", "42.7") + own("D;9", "77.8") + "\x1b]133;D;9;korctl\a" +
                            "\x1b]133;D;9\a" + "x" + own("D;0", "42.8"),
       "x" + own("D;9", "42.7") + own("D;9", "77.8") + "\x1b]133;D;9;korctl\a\x1b]133;D;9\ax|0"},
      {"several C marks of the prompt: the first starts", typed + own("C", "42.7") + "a\r\n" + own("C", "42.7") + "b\r\n" +
                                                             own("D;0", "42.8"),
       "a\r\n" + own("C", "42.7") + "b\r\n|0"},
      {"started", typed + own("C", "42.7") + "working", "started"},
      {"accepted", typed, "accepted"},
      {"rejected by the shell", "echo a; )\r\nfish: Unexpected ')'\r\n" + own("D;123;rejected", "42.8"), "|123 rejected"},
      {"continuation prompt", typed + on + "> ", "parked"},
      {"a line typed ahead ran first", off + own("C", "42.6") + "x\r\n" + own("D;0", "42.7") + own("A", "42.7") + on + "$ " + off +
                                           own("C", "42.7") + "y\r\n" + own("D;0", "42.8"),
       "y\r\n|0"},
  };
  for (const Case& c : cases) EXPECT_EQ(readFacts(kind, c.text), c.facts) << c.what;
}

TEST(FrameFacts, TheShellsOwnOscMarks) {
  const FrameKind kind{FrameKind::kOscMarks, "", ""};
  const std::string C = "\x1b]133;C\a";
  const Case cases[] = {
      {"ran", " eval 'ls'\r\n" + C + "a b\r\n\x1b]133;D;0\a$ ", "a b\r\n|0"},
      {"terminators and extra parameters", C + "x\x1b]133;D;0;aid=7\x1b\\", "x|0"},
      {"missing, malformed and too large statuses", C + "\x1b]133;D\a", "|-1"},
      {"D before C is passed over", "\x1b]133;D;5\a" + C + "y\x1b]133;D;6\a", "y|6"},
      {"two C marks: the output follows the second", C + "noise" + C + "out\x1b]133;D;1\a", "out|1"},
      {"korctl's own marks are not the shell's", C + "a" + own("D;0", "1.2") + "b\x1b]133;D;4\a",
       "a" + own("D;0", "1.2") + "b|4"},
      {"leading paste switch and CR", off + "\r" + C + "\x1b[?2004l\rq\r\n\x1b]133;D;0\a", "q\r\n|0"},
      {"unterminated D", C + "z\x1b]133;D;0", "started"},
  };
  for (const Case& c : cases) EXPECT_EQ(readFacts(kind, c.text), c.facts) << c.what;
}

TEST(FrameFacts, MarkerLinesOfTheToken) {
  const FrameKind kind{FrameKind::kMarkerLines, "5", T};  // typed at a prompt korctl marked for shell 5
  const std::string Q = "KORCTL_\"\"0a1b2c3d";  // the word as a frame spells it
  const std::string echoTyped = "echo KORCTL_${KORCTL_Z+}" + T + "; eval \"$(cat <<'KORCTL_BODY_" + T + "'\r\n> ls\r\n";
  const std::string echoPasted = "echo " + Q + "; eval 'ls'; echo " + Q + ":$?\r\n";
  const Case cases[] = {
      {"typed, CRLF", echoTyped + W + "\r\nhi\r\n" + W + ":0\r\n$ ", "hi\r\n|0"},
      {"LF only, status 42", echoTyped + W + "\nhi\n" + W + ":42\n", "hi\n|42"},
      {"no final line feed", W + "\r\nabc" + W + ":0\r\n", "abc|0"},
      {"pasted echo passed over", echoPasted + W + "\r\nout\r\n" + W + ":0\r\n", "out\r\n|0"},
      {"a second start line is output", W + "\r\na\r\n" + W + "\r\nb\r\n" + W + ":3\r\n", "a\r\n" + W + "\r\nb\r\n|3"},
      {"look-alikes that are no lines", W + "\r\n" + W + "x " + W + ":y " + W + ":\r\n" + W + "\r\r\n" + W + ":0\r\n",
       W + "x " + W + ":y " + W + ":\r\n" + W + "\r\r\n|0"},
      {"other token", W + "\r\nKORCTL_ffffffff:0\r\n" + W + ":5\r\n", "KORCTL_ffffffff:0\r\n|5"},
      {"end line cut before its line end", W + "\r\nhi\r\n" + W + ":0", "started"},
      {"huge status read like atoi", W + "\n" + W + ":99999999999999999999\n", "|-1"},
      // A prompt korctl marked between the lines: an interrupt the run did not send ended it.
      {"cut short", W + "\r\nworking\r\n^C\r\n" + own("D;130", "5") + own("A", "5"), "working\r\n^C\r\n|130 cut short"},
      {"another shell's prompt is output", W + "\r\nx" + own("D;1", "9") + "y\r\n" + W + ":0\r\n", "x" + own("D;1", "9") + "y\r\n|0"},
      {"a prompt before the start line is an earlier one", own("A", "5.2") + W + "\r\nx\r\n" + W + ":0\r\n", "x\r\n|0"},
      // Paste switched off and on again with no command between: a continuation prompt.
      {"continuation prompt", on + off + "> " + on, "parked"},
      {"paste off twice", off + "x" + off + on, "parked"},
      {"off and on around a command that ran", on + off + own("C", "1.1") + "ahead\r\n" + own("D;0", "1.2") + own("A", "1.2") +
                                                   "$ " + on,
       "accepted"},
      {"then a continuation", on + off + "\x1b]133;D;0\x1b\\$ " + on + off + "> " + on, "parked"},
      {"a prompt mark alone may be a continuation's", on + off + "\x1b]133;A\a> " + on, "parked"},
  };
  for (const Case& c : cases) EXPECT_EQ(readFacts(kind, c.text), c.facts) << c.what;
}

// A frame typed at a counted prompt (dash's marks count them): only the next prompt cuts it short;
// earlier prompts' marks that the command prints again (cat of the session's output) are output.
TEST(FrameFacts, MarkerLinesCutShortOnlyByTheNextPrompt) {
  const FrameKind kind{FrameKind::kMarkerLines, "5.3", T};
  const std::string printed = own("D;0", "5.3") + own("A", "5.3") + own("D;0", "5.2");
  const Case cases[] = {
      {"earlier prompts printed again", W + "\r\n" + printed + "\r\n" + W + ":0\r\n", printed + "\r\n|0"},
      {"the next prompt", W + "\r\nx\r\n" + own("D;130", "5.4") + own("A", "5.4"), "x\r\n|130 cut short"},
  };
  for (const Case& c : cases) EXPECT_EQ(readFacts(kind, c.text), c.facts) << c.what;
}

TEST(FrameFacts, NextMarkIds) {
  EXPECT_EQ(nextMarkId("812.4"), "812.5");
  EXPECT_EQ(nextMarkId("1.99"), "1.100");
  for (const char* bad : {"", "812", "812.", ".x", "1.2a", "1.99999999999"}) EXPECT_EQ(nextMarkId(bad), "") << bad;
}

// Large outputs read in pieces stay flat (nothing per byte but a scan).
TEST(FrameFacts, LargeOutputs) {
  const FrameKind kind{FrameKind::kMarkerLines, "", T};
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += "line\r\n";
  const std::string text = W + "\r\n" + lines + W + ":0\r\n";
  ShellEventReader reader;
  reader.watchMarker(T);
  FrameFacts facts;
  std::vector<ShellEvent> events;
  for (size_t at = 0; at < text.size(); at += 4096) {
    events.clear();
    reader.feed(text.data() + at, std::min<size_t>(4096, text.size() - at), events);
    for (const ShellEvent& event : events) noteFrameEvent(facts, kind, event);
  }
  ASSERT_TRUE(facts.ended);
  EXPECT_EQ(text.substr(static_cast<size_t>(facts.outputFrom), static_cast<size_t>(facts.outputTo - facts.outputFrom)), lines);
}
