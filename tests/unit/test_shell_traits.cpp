// Shell traits judged from what the shell printed, and the .framing file's text.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <regex>
#include <vector>

#include "RandomText.h"
#include "text/SetupEcho.h"
#include "run/ShellFlavour.h"

using namespace kor;

TEST(ShellTraits, FramingFileContent) {
  struct Case {
    const char* content;
    bool valid;
    bool paste, osc, status;
  };
  const Case cases[] = {
      {"1 1 0\n", true, true, true, false},   {"0 0 1", true, false, false, true},
      {"1 1 -5\n", true, true, true, true},   {"2 3 4\n", true, true, true, true},
      {" \n1\n0\t0 trailing words", true, true, false, false},
      {"1 0\n", false, false, false, false},    {"-1 1 1\n", false, false, false, false},
      {"1 -1 1\n", false, false, false, false}, {"", false, false, false, false},
      {"x 1 1\n", false, false, false, false},  {"99999999999 0 0\n", false, false, false, false},
  };
  for (const Case& c : cases) {
    ShellTraits t;
    ASSERT_EQ(parseFramingContent(c.content, t), c.valid) << c.content;
    if (!c.valid) continue;
    EXPECT_EQ(t.pasteCapable, c.paste) << c.content;
    EXPECT_EQ(t.oscMarks, c.osc) << c.content;
    EXPECT_EQ(t.statusVar, c.status) << c.content;
  }
  EXPECT_EQ(framingContent(ShellTraits{true, true, false}), "1 1 0\n");
  EXPECT_EQ(framingContent(ShellTraits{false, false, true}), "0 0 1\n");
}

TEST(ShellTraits, SetupEchoJudgement) {
  const std::string typed = "set +o histexpand 2>/dev/null; export KORCTL_SESSION='s'; echo \"KORCTL_EC=$status\"\r\n";
  EXPECT_FALSE(hasSetupEcho(typed));  // only the echo of the typed line
  EXPECT_FALSE(hasSetupEcho(typed + "KORCTL_EC=0"));
  ASSERT_TRUE(hasSetupEcho(typed + "KORCTL_EC=\r\n$ "));

  ShellTraits plain;
  ASSERT_TRUE(judgeSetupEcho(typed + "KORCTL_EC=\r\n$ ", plain));
  EXPECT_FALSE(plain.statusVar);
  EXPECT_FALSE(plain.pasteCapable);
  EXPECT_FALSE(plain.oscMarks);

  ShellTraits rich;
  ASSERT_TRUE(judgeSetupEcho("\x1b[?2004h" + typed + "\x1b]133;C\aKORCTL_EC=0\n\x1b]133;D;0\a", rich));
  EXPECT_TRUE(rich.statusVar);
  EXPECT_TRUE(rich.pasteCapable);
  EXPECT_TRUE(rich.oscMarks);

  // Only the shell's answer counts, with what it printed up to its prompt: what the user printed
  // later (a mark, a look-alike answer line) says nothing.
  ShellTraits later;
  ASSERT_TRUE(judgeSetupEcho(typed + "KORCTL_EC=\r\n$ printf '\\033]133;D;0\\007'; echo KORCTL_EC=7\r\n\x1b]133;D;0\aKORCTL_EC=7\r\n",
                             later));
  EXPECT_FALSE(later.statusVar);
  EXPECT_FALSE(later.oscMarks);
  EXPECT_FALSE(later.pasteCapable);
  // korctl's own marks are not the shell's.
  ShellTraits own;
  ASSERT_TRUE(judgeSetupEcho(typed + "KORCTL_EC=\r\n\x1b]133;D;0;korctl=4.1\a\x1b]133;A;korctl=4.1\a$ ", own));
  EXPECT_FALSE(own.oscMarks);

  // Found bit by bit as the history grows, and only once its line end is there.
  const std::string history = typed + "KORCTL_EC=123\r\n";
  SetupEchoSearch search;
  for (size_t n = 0; n <= history.size(); ++n)
    EXPECT_EQ(search.search(history.substr(0, n)), n + 1 >= history.size()) << n;  // a CR is a line end too
}

TEST(ShellTraits, ProbeJudgement) {
  const std::string name = "KORCTL_OSCPROBE_0a1b2c3d";
  const std::string echo = "$ echo \"" + name + "=$status\"\r\n";
  ShellTraits fish;
  ASSERT_TRUE(judgeProbe("\x1b[?2004l" + echo + name + "=0\r\n", name, fish));
  EXPECT_TRUE(fish.statusVar);
  EXPECT_TRUE(fish.pasteCapable);
  EXPECT_FALSE(fish.oscMarks);
  ShellTraits dash;
  ASSERT_TRUE(judgeProbe(echo + name + "=\r\n", name, dash));
  EXPECT_FALSE(dash.statusVar);

  WordCounter counter(name);
  EXPECT_EQ(counter.count(echo.substr(0, 12)), 0u);
  EXPECT_EQ(counter.count(echo), 1u);
  EXPECT_EQ(counter.count(echo + name.substr(0, 5)), 1u);
  EXPECT_EQ(counter.count(echo + name + "=\r\n"), 2u);
}

TEST(ShellTraits, ReadinessBeforeAFrame) {
  const std::string typed = " export KORCTL_SESSION='s'; echo \"KORCTL_EC=$status\"\r\n";
  const std::string prompt = "\x1b]133;D;0\a\x1b]133;A\a$ \x1b]133;B\a";
  const std::string ownPrompt = "\x1b]133;D;0;korctl=9.3\a\x1b]133;A;korctl=9.3\a\x1b[?2004h$ ";
  struct Case {
    const char* what;
    std::string recent;
    bool busy;
    std::string hooks;  // the prompt ID when korctl's own marks drew the prompt
  };
  const Case cases[] = {
      {"nothing yet", "", false, ""},
      {"set-up line typed, not run", prompt + typed, true, ""},
      {"set-up line run", prompt + typed + "\x1b]133;C\aKORCTL_EC=0\r\n" + prompt, false, ""},
      {"its text shown again after its result (a title from a DEBUG trap)",
       typed + "KORCTL_EC=\r\n\x1b]0;echo \"KORCTL_EC=$status\"\a$ ", false, ""},
      {"a command runs", prompt + "sleep 9\r\n\x1b]133;C\a", true, ""},
      {"it ended", prompt + "\x1b]133;C\aout\r\n" + prompt, false, ""},
      {"an unterminated mark is no mark", prompt + "\x1b]133;C", false, ""},
      {"no marks at all", "$ ls\r\na b\r\n$ ", false, ""},
      {"own marks: at the prompt", ownPrompt, false, "9.3"},
      {"own marks: the user's own marks after them", ownPrompt + "\x1b]133;B\a", false, "9.3"},
      {"own marks: a command runs", ownPrompt + "read x\r\n\x1b]133;C;korctl=9.3\a", true, ""},
      {"own marks: it ended", ownPrompt + "x\r\n\x1b]133;C;korctl=9.3\a\x1b]133;D;0;korctl=9.4\a\x1b]133;A;korctl=9.4\a$ ",
       false, "9.4"},
      // A C mark of another prompt, or without an ID, was printed by something else (a background
      // job at the prompt): the shell is not busy for it.
      {"own marks: a stray C at the prompt", ownPrompt + "\x1b]133;C;korctl\a\x1b]133;C;korctl=9.2\a", false, "9.3"},
      {"own marks: a line typed ahead waits", "\x1b]133;D;0;korctl=9.3\a\x1b]133;A;ahead;korctl=9.3\a$ \x1b]133;B\a",
       true, ""},
      {"own marks: the line typed ahead ran",
       "\x1b]133;A;ahead;korctl=9.3\x1b\\$ ls\r\n\x1b]133;C;korctl=9.3\a\x1b]133;D;0;korctl=9.4\a\x1b]133;A;korctl=9.4\a$ ",
       false, "9.4"},
  };
  for (const Case& c : cases) {
    const ShellReadiness readiness = readinessOf(c.recent, false);
    EXPECT_EQ(readiness.busy, c.busy) << c.what;
    EXPECT_EQ(readiness.hooks, !c.hooks.empty()) << c.what;
    EXPECT_EQ(readiness.promptId, c.hooks) << c.what;
  }
  // A prompt whose mark says "frame" (a DEBUG trap that sets titles) is at its prompt, its ID
  // known, but its commands are framed rather than typed as the user would.
  const ShellReadiness framed = readinessOf("\x1b]133;D;0;korctl=9.3\a\x1b]133;A;frame;korctl=9.3\a$ ", false);
  EXPECT_FALSE(framed.busy);
  EXPECT_FALSE(framed.hooks);
  EXPECT_EQ(framed.promptId, "9.3");
  EXPECT_TRUE(readinessOf(prompt, false).marks);
  EXPECT_FALSE(readinessOf(ownPrompt + "\x1b]7;/tmp\a", false).marks);
  EXPECT_EQ(readinessOf(ownPrompt, false).paste, 1);
}

// The growing-text searches answer what the patterns answer on everything read so far.
TEST(ShellTraits, GrowingSearchesMatchThePatterns) {
  std::mt19937 rng(777);
  const std::vector<std::string> pieces = {"KORCTL_EC=", "KORCTL_", "EC=", "0", "42", "\r", "\n", "x", "K",
                                           "KORCTL_OSCPROBE_0a1b2c3d", "=1"};
  const std::regex echoRe("KORCTL_EC=[0-9]*[\r\n]");
  const std::regex nameRe("KORCTL_OSCPROBE_0a1b2c3d");
  for (int round = 0; round < 300; ++round) {
    const std::string text = randomText(rng, pieces, 1 + static_cast<int>(rng() % 25));
    SetupEchoSearch search;
    WordCounter counter("KORCTL_OSCPROBE_0a1b2c3d");
    for (size_t n = 0;;) {
      const std::string prefix = text.substr(0, n);
      ASSERT_EQ(search.search(prefix), std::regex_search(prefix, echoRe)) << round << " " << n;
      ASSERT_EQ(counter.count(prefix),
                static_cast<size_t>(std::distance(std::sregex_iterator(prefix.begin(), prefix.end(), nameRe),
                                                  std::sregex_iterator())))
          << round << " " << n;
      if (n == text.size()) break;
      n = std::min(text.size(), n + 1 + rng() % 6);
    }
  }
}
