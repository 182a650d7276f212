// The argument rules of `gc`, what counts as a dead socket, and the collection itself.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "PrivateHome.h"
#include "ctl/cmd_gc.h"
#include "sessions/GarbageCollection.h"

using namespace kor;

// Each row gives the words and the expected help, idle, force and dry-run flags and idle limit in
// seconds. A bare --idle means 28800 seconds. A set help flag leaves every option at its default,
// idle included, even when other words would be refused.
TEST(GcArguments, Words) {
  struct Case {
    std::vector<std::string> words;
    bool help, idle, force, dryRun;
    long long limit;
  };
  const Case cases[] = {
      {{}, false, false, false, false, 28800},
      {{"--idle"}, false, true, false, false, 28800},
      {{"--idle", "30m"}, false, true, false, false, 1800},
      {{"--idle=30m"}, false, true, false, false, 1800},
      {{"--idle", "--force"}, false, true, true, false, 28800},
      {{"--force", "--idle", "6h", "--dry-run"}, false, true, true, true, 21600},
      {{"--idle=0"}, false, true, false, false, 0},
      {{"--idle", "--help"}, true, false, false, false, 28800},
      {{"-h", "--idle"}, true, false, false, false, 28800},
      {{"--bogus", "--idle=x", "-h"}, true, false, false, false, 28800},  // help wins over bad words
  };
  for (const Case& c : cases) {
    // None of these rows is refused, so problem must stay empty.
    const GcArguments parsed = parseGcArguments(c.words);
    const GcOptions& options = parsed.options;
    // The words as printed, added to each failure message so the failing row can be told apart.
    std::string what = ::testing::PrintToString(c.words);
    EXPECT_EQ(parsed.problem, "") << what;
    EXPECT_EQ(parsed.help, c.help) << what;
    EXPECT_EQ(options.idle, c.idle) << what;
    EXPECT_EQ(options.force, c.force) << what;
    EXPECT_EQ(options.dryRun, c.dryRun) << what;
    EXPECT_EQ(options.idleLimit, c.limit) << what;
  }
}

// Only the first problem in word order is reported. A single-dash word is named without its dash.
// A flag given with "=value" is an unknown option as a whole. After --idle, a word starting with a
// dash is read as an option, not as DUR.
TEST(GcArguments, RefusedWords) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus-option"}, "Option 'bogus-option' does not exist"},
      {{"--idle", "0s", "--force", "-n"}, "Option 'n' does not exist"},
      {{"--force=1"}, "Option 'force=1' does not exist"},
      {{"--idle", "-5"}, "Option '5' does not exist"},  // a dash word is never DUR
      {{"stray"}, "unexpected argument 'stray' (gc takes no NAME)"},
      {{"--idle", "bogus", "--bogus"}, "invalid duration 'bogus' for --idle (a number, then d, h, m or s: 30m, 6h, 2d; at most 1000000000 seconds)"},
      {{"--idle", ""}, "invalid duration '' for --idle (a number, then d, h, m or s: 30m, 6h, 2d; at most 1000000000 seconds)"},
      {{"--idle=-1"}, "invalid duration '-1' for --idle (a number, then d, h, m or s: 30m, 6h, 2d; at most 1000000000 seconds)"},
  };
  for (const auto& [words, problem] : cases) EXPECT_EQ(parseGcArguments(words).problem, problem);
}

// A duration is a decimal number, with an optional fraction or exponent, and an optional d, h, m
// or s unit; seconds are the default unit. The result is truncated to whole seconds: "1.9" gives 1
// and "1.5h" gives 5400. The cap is 1e9 seconds, so 11574d (999993600) passes and 11575d
// (1000080000) is refused.
TEST(GcArguments, Durations) {
  const std::pair<const char*, long long> cases[] = {
      {"30m", 1800},   {"6h", 21600},   {"2d", 172800},  {"1.5h", 5400},         {"90", 90},
      {"90s", 90},     {"1.9", 1},      {"1e3m", 60000}, {".5m", 30},           {"0", 0},
      {"1e9", 1000000000}, {"11574d", 999993600},
  };
  for (const auto& [text, limit] : cases) {
    // A sentinel that shows whether a parse changed value.
    long long value = 12345;
    EXPECT_TRUE(parseIdleDuration(text, value)) << text;
    EXPECT_EQ(value, limit) << text;
  }
  // Empty text, bare units, signs, spaces, nan, inf, hex, trailing junk, a dangling exponent and
  // anything past the cap are all refused. A refused duration must leave value untouched.
  for (const char* text : {"", "abc", "m", "90x", "30mm", "3 m", " 3m", "-1.9", "+5", "nan", "inf", "0x10",
                           "1.2.3", "1e", "1e+", ".", "5m ", "1e30", "1e400", "11575d", "9e18"}) {
    long long value = 12345;
    EXPECT_FALSE(parseIdleDuration(text, value)) << text;
    EXPECT_EQ(value, 12345) << text;
  }
}

// Only ECONNREFUSED, ENOENT and ENOTSOCK mark a socket as dead. Busy, permission, path-length,
// timeout, interrupt and descriptor-limit errors keep it.
TEST(GcArguments, OnlyRefusedOrMissingSocketsAreDead) {
  for (int error : {ECONNREFUSED, ENOENT, ENOTSOCK}) EXPECT_TRUE(isDeadConnectError(error)) << error;
  for (int error : {EAGAIN, EACCES, ENAMETOOLONG, ETIMEDOUT, EINTR, EMFILE})
    EXPECT_FALSE(isDeadConnectError(error)) << error;
}

// The collection in a private HOME: a socket nobody serves, a live one, an ended session's
// files and control files that strayed into the sessions directory. Every step is reported to
// the caller, nothing printed.
class Collection : public PrivateHome {
 protected:
  // Collects what collectGarbage reports so the test can compare it, in order, instead of reading
  // printed output.
  struct Recorder : Reporter {
    std::vector<std::string> lines, notes;
    void progress(const std::string& line) override { lines.push_back(line); }
    void note(NoteSource, const std::string& text) override { notes.push_back(text); }
  };

  // The store has a dead socket with its framing file and an ended session's .gone file in the
  // control directory. The sessions directory holds a stray .framing file and a file gc must not
  // touch.
  void SetUp() override {
    PrivateHome::SetUp();
    makeStoreDirs();
    makeDir(control);
    writeFile(control + "/dead.sock", "");  // not a socket: nothing can answer there
    writeFile(control + "/dead.framing", "x");
    writeFile(control + "/old.gone", "1 exited\n");  // ended long ago
    writeFile(sessions + "/build.framing", "");
    writeFile(sessions + "/notes.txt", "");
    // A real bound and listening socket, so connecting to live.sock succeeds and the socket must
    // be kept.
    listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string live = control + "/live.sock";
    // Copies the path into sun_path, bounded by the size of that field.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", live.c_str());
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 8), 0);
  }
  // Closes the listening socket before PrivateHome tears down the home that holds its file.
  void TearDown() override {
    close(listening);
    PrivateHome::TearDown();
  }
  int listening = -1;
};

TEST_F(Collection, RemovesWhatIsDeadAndReportsEachStep) {
  // The dry run goes first, so the real run meets the same files and must report the same three
  // steps.
  for (bool dryRun : {true, false}) {
    GcOptions options;
    options.dryRun = dryRun;
    Recorder recorder;
    collectGarbage(options, recorder);
    const std::string would = dryRun ? "would remove" : "removed";
    // The dead socket is reported once, by its name without an extension, yet dead.framing goes
    // with it.
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{would + " dead socket: dead",
                                                        would + " ended session file: old.gone",
                                                        would + " stale control file: build.framing"}));
    EXPECT_TRUE(recorder.notes.empty());
    const std::vector<std::string> left =
        dryRun ? std::vector<std::string>{"dead.framing", "dead.sock", "live.sock", "old.gone"}
               : std::vector<std::string>{"live.sock"};
    EXPECT_EQ(entries(control), left) << dryRun;
    // Both files stay after the dry run; after the real run only notes.txt is left.
    EXPECT_EQ(entries(sessions).size(), dryRun ? 2u : 1u);
    EXPECT_TRUE(exists(sessions + "/notes.txt"));
  }
}
