// What the shell's events say about its prompt, as the daemon's status gives it.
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

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "prompt=" << s.prompt << " status=" << s.status << " paste=" << s.paste;
}

void scan(PromptMarks& marks, const std::string& text) {
  for (const ShellEvent& event : shellEventsOf(text)) notePromptEvent(marks, event);
}

Seen seenAfter(const std::string& text) {
  PromptMarks marks;
  scan(marks, text);
  return Seen{promptState(marks), marks.statusSeen ? marks.lastStatus : -2, marks.paste};
}

}  // namespace

TEST(PromptMarks, WhatTheMarksSay) {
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
      {"\x1b]133;D\x07", {-1, -1, -1}},
      // korctl's own prompt said a typed line waits: not untouched until its next own prompt
      // or a command's mark; a mark of the user's own prompt does not take it back.
      {"\x1b]133;D;0;korctl=5.1\a\x1b]133;A;ahead;korctl=5.1\a$ ", {0, 0, -1}},
      {"\x1b]133;A;ahead;korctl=5.1\a$ \x1b]133;B\a", {0, -2, -1}},
      {"\x1b]133;A;ahead;korctl=5.1\aecho x\x1b]133;C;korctl=5.1\ax\x1b]133;D;0;korctl=5.2\a\x1b]133;A;korctl=5.2\a",
       {1, 0, -1}},
      {"\x1b]133;A;ahead;korctl=5.1\a\x1b]133;A;korctl=5.1\x1b\\", {1, -2, -1}},
      {"\x1b]133;A;ahead\a$ ", {1, -2, -1}},  // only korctl's own says it
      // Own marks that are not this prompt's: printed by something else (a background job at
      // the prompt, a recording of another session) and passed over.
      {"\x1b]133;A;korctl=5.3\a$ \x1b]133;C;korctl\a", {1, -2, -1}},
      {"\x1b]133;A;korctl=5.3\a$ \x1b]133;C;korctl=5.2\a", {1, -2, -1}},
      {"\x1b]133;A;korctl=5.3\a$ \x1b]133;D;1;korctl=77.4\a\x1b]133;A;korctl=77.4\a", {1, -2, -1}},
      // Paste switches.
      {"\x1b[?2004h$ ", {-1, -2, 1}},
      {"\x1b[?2004l\x1b[?1;2004h", {-1, -2, 1}},
      {"\x1b[?2004h\x1b[?2004;1l", {-1, -2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(seenAfter(c.text), c.seen) << c.text.substr(0, 40);
}

TEST(PromptMarks, InputAtThePromptLeavesItUntilTheNextPrompt) {
  PromptMarks marks;
  const std::string prompt = "\x1b]133;A\x07$ \x1b]133;B\x07";
  scan(marks, prompt);
  EXPECT_EQ(promptState(marks), 1);
  noteMarksInput(marks);
  EXPECT_EQ(promptState(marks), 0);
  scan(marks, "partial");  // the echo of what was typed changes nothing
  EXPECT_EQ(promptState(marks), 0);
  scan(marks, prompt);
  EXPECT_EQ(promptState(marks), 1);
}

TEST(PromptMarks, TheNewestTitleIsKept) {
  const std::string text = "\x1b]0;user@host: ~\x07out\x1b]2;vim notes.txt\x1b\\\x1b]1;icon only\x07";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    PromptMarks marks;
    ShellEventReader reader;
    std::vector<ShellEvent> events;
    reader.feed(text.data(), cut, events);
    reader.feed(text.data() + cut, text.size() - cut, events);
    for (const ShellEvent& event : events) notePromptEvent(marks, event);
    ASSERT_EQ(marks.title, "vim notes.txt") << cut;
  }
  PromptMarks marks;
  scan(marks, "\x1b]2;" + std::string(1000, 't') + "\x07");
  EXPECT_EQ(marks.title, std::string(kTitleKept, 't'));
}

TEST(PromptMarks, TheNewestOwnPromptsId) {
  PromptMarks marks;
  scan(marks, "\x1b]133;D;0;korctl=5.1\a\x1b]133;A;korctl=5.1\a$ ");
  EXPECT_EQ(marks.promptId, "5.1");
  scan(marks, "\x1b]133;A\a");  // the user's own prompt mark keeps it
  EXPECT_EQ(marks.promptId, "5.1");
  scan(marks, "ls\r\n\x1b]133;C;korctl=5.1\aout\x1b]133;D;0;korctl=5.2\a\x1b]133;A;korctl=5.2\a");
  EXPECT_EQ(marks.promptId, "5.2");
}

// A line editor switches paste for each prompt: zsh's and bash's after the prompt's mark, fish's
// before it. Until the switch after a command's end, what paste state the prompt has is not said.
TEST(PromptMarks, APasteSwitchAfterTheLastCommandsEnd) {
  const struct {
    std::string text;
    bool switched;
  } cases[] = {
      {"$ ", true},  // no command has ended: nothing to wait for
      {"\x1b[?2004lcmd\x1b]133;D;0\a\x1b]133;A\a", false},
      {"\x1b[?2004lcmd\x1b]133;D;0\a\x1b]133;A\a$ \x1b[?2004h", true},   // zsh, bash
      {"\x1b[?2004lcmd\x1b]133;D;0\a\x1b[?2004h\x1b]133;A\a", true},     // fish
      {"\x1b]133;D;0\a\x1b[?2004h\x1b]133;A\a\x1b[?2004lls\x1b]133;D;0\a", false},
  };
  for (const auto& c : cases) {
    PromptMarks marks;
    scan(marks, c.text);
    EXPECT_EQ(marks.pasteSinceEnd, c.switched) << c.text;
  }
}
