// run driven in-process against a fake session whose shell answers what is typed with scripted
// output, on a fake clock (a waiting read that sees nothing come moves it on): what is typed,
// the outcome run reports, and how long it took by that clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "FakeSession.h"
#include "run/RunCommand.h"
#include "run/ShellFlavour.h"

using namespace kor;
using std::chrono::milliseconds;

namespace {

using Clock = std::chrono::steady_clock;

struct FakeClock {
  Clock::time_point t = Clock::time_point() + std::chrono::hours(1);
  double seconds() const { return std::chrono::duration<double>(t - Clock::time_point()).count() - 3600; }
};

// A session on the fake clock: its idle waiting reads move the clock by their wait.
struct Bench {
  FakeSession session;
  FakeClock clock;
  RunOptions options;
  CancelToken token;

  Bench() {
    session.idle = [this](uint32_t waitMs) { clock.t += milliseconds(waitMs); };
    options.now = [this] { return clock.t; };
    options.sleepUntil = [this](Clock::time_point until) { clock.t = std::max(clock.t, until); };
  }
  RunOutcome run(const std::string& cmd, double limit, const ShellTraits* traits = nullptr) {
    return runInSession(session, cmd, kFramingAuto, limit, &token, options, traits);
  }
};

// A shell with korctl's marks (bash's, as its hooks write them): a paste's command runs and
// prints what reply gives; an interrupt ends what runs with 130.
struct HookShell {
  int prompt = 1;
  std::string id() const { return "7." + std::to_string(prompt); }
  std::string promptText() const {
    return "\x1b]133;D;0;korctl=" + id() + "\a\x1b]133;A;korctl=" + id() + "\a\x1b[?2004h$ ";
  }
  // The command's end: its status, then the next prompt.
  std::string end(int status) {
    ++prompt;
    return "\x1b]133;D;" + std::to_string(status) + ";korctl=" + id() + "\a\x1b]133;A;korctl=" + id() + "\a\x1b[?2004h$ ";
  }
  std::string start() const { return "\x1b[?2004l\r\x1b]133;C;korctl=" + id() + "\a"; }
};

const std::string kPasteStart = "\x1b[200~", kPasteEnd = "\x1b[201~\r";

std::string pasted(const std::string& typed) {
  if (typed.rfind(kPasteStart, 0) != 0) return "";
  return typed.substr(kPasteStart.size(), typed.size() - kPasteStart.size() - kPasteEnd.size());
}

// The run token in a marker frame.
std::string tokenOf(const std::string& frame) {
  std::smatch match;
  return std::regex_search(frame, match, std::regex("KORCTL_(?:BODY_|\"\"|\\$\\{KORCTL_Z\\+\\})([0-9a-f]{8})")) ? match[1].str() : "";
}

}  // namespace

// At a prompt korctl's marks drew, the command is typed as the user would type it, and its
// output and status are what the marks of that prompt delimit.
TEST(RunCollection, TypedAsTheUserWould) {
  Bench bench;
  HookShell shell;
  bench.session.output = shell.promptText();
  bench.session.shell = [&](const std::string& typed) -> std::vector<std::string> {
    const std::string cmd = pasted(typed);
    return {cmd + "\r\n" + shell.start(), "one\r\n", "two\r\n" + shell.end(3)};
  };
  const RunOutcome outcome = bench.run("printf 'one\\ntwo\\n'; exit 3", 5);
  ASSERT_EQ(outcome.end, RunEnd::kRan);
  EXPECT_EQ(outcome.exitStatus, 3);
  EXPECT_EQ(outcome.output, "one\r\ntwo\r\n");
  ASSERT_EQ(bench.session.typed.size(), 1u);
  EXPECT_EQ(bench.session.typed[0], "\x1b[200~printf 'one\\ntwo\\n'; exit 3\x1b[201~\r");
  EXPECT_EQ(bench.session.output.substr(static_cast<size_t>(outcome.outputCursor), 5), "one\r\n");
  EXPECT_EQ(outcome.cursor, static_cast<long long>(bench.session.output.size()));
  EXPECT_LT(bench.clock.seconds(), 0.5);
}

// Bytes a terminal or line editor would act on go in the shell's encoded form, so they arrive
// exactly; a NUL, which no shell command can hold, is refused before anything is typed.
TEST(RunCollection, CommandBytesArriveExactly) {
  Bench bench;
  HookShell shell;
  bench.session.output = shell.promptText();
  bench.session.shell = [&](const std::string&) -> std::vector<std::string> { return {shell.start() + shell.end(0)}; };
  ASSERT_EQ(bench.run("echo a\x03" "b\x11\r\x1b[201~", 5).end, RunEnd::kRan);
  ASSERT_EQ(bench.session.typed.size(), 1u);
  EXPECT_EQ(bench.session.typed[0],
            "\x1b[200~ eval \"$(printf '%b' 'echo a\\0003b\\0021\\0015\\0033[201~')\"\x1b[201~\r");

  const RunOutcome refused = bench.run(std::string("echo a\0b", 8), 5);
  EXPECT_EQ(refused.end, RunEnd::kFailed);
  EXPECT_EQ(refused.error.text, "the command holds a NUL byte (at byte 7), which no shell command can hold; nothing was typed");
  EXPECT_EQ(bench.session.typed.size(), 1u);
}

// An interrupt the run did not send (a person's Ctrl-C, `korctl key s interrupt`) ends the
// command, and the shell's own end mark ends the run with its status at once.
TEST(RunCollection, AnInterruptFromElsewhereEndsTheRun) {
  Bench bench;
  HookShell shell;
  bench.session.output = shell.promptText();
  bench.session.shell = [&](const std::string&) -> std::vector<std::string> { return {"sleep 30\r\n" + shell.start()}; };
  bench.session.beforeRead = [&](int reads) {
    if (reads == 6) bench.session.coming.push_back("^C\r\n" + shell.end(130));
  };
  const RunOutcome outcome = bench.run("sleep 30", 20);
  ASSERT_EQ(outcome.end, RunEnd::kRan);
  EXPECT_EQ(outcome.exitStatus, 130);
  EXPECT_EQ(outcome.output, "^C\r\n");
  EXPECT_LT(bench.clock.seconds(), 20);
}

// At the limit the command is interrupted and the run answers as soon as the shell shows its
// end: right at the limit, not seconds after it.
TEST(RunCollection, TheLimitAnswersAtTheLimit) {
  Bench bench;
  HookShell shell;
  bench.session.output = shell.promptText();
  bench.session.shell = [&](const std::string& typed) -> std::vector<std::string> {
    if (typed == "\x03") return {"^C\r\n" + shell.end(130)};
    return {"sleep 30\r\n" + shell.start()};
  };
  const RunOutcome outcome = bench.run("sleep 30", 1);
  EXPECT_EQ(outcome.end, RunEnd::kTimedOut);
  EXPECT_EQ(outcome.error.text, "run timed out after 1.0s; interrupt sent");
  EXPECT_EQ(outcome.output, "");  // the shell's answer to the interrupt is not the command's
  EXPECT_EQ(bench.session.typed.back(), "\x03");
  EXPECT_GE(bench.clock.seconds(), 1.0);
  EXPECT_LT(bench.clock.seconds(), 1.1);
}

// Only marks of the prompt the command was typed at move a run: a background job that prints
// a mark at the prompt neither keeps the run waiting nor ends it, and output that holds marks of
// other prompts or shells (a recording, the session's own output) is the command's output.
TEST(RunCollection, OthersMarksMoveNothing) {
  Bench bench;
  HookShell shell;
  bench.session.output = shell.promptText() + "\x1b]133;C;korctl\a";  // printed by a background job
  const std::string forged = "\x1b]133;C;korctl=7.1\a\x1b]133;D;0;korctl=7.1\a\x1b]133;D;0;korctl=9.2\a\x1b]133;D;5\a";
  bench.session.shell = [&](const std::string&) -> std::vector<std::string> {
    return {shell.start() + "x" + forged + "\r\n", "after\r\n" + shell.end(0)};
  };
  const RunOutcome outcome = bench.run("cat recording; echo after", 5);
  ASSERT_EQ(outcome.end, RunEnd::kRan);
  EXPECT_EQ(outcome.output, "x" + forged + "\r\nafter\r\n");
  EXPECT_LT(bench.clock.seconds(), 1);
}

// A run left running returns once the wait after typing is over, however long the settle took;
// collected later by its handle it gives the whole output and status; an interrupt asked for
// reaches the command once it runs.
TEST(RunCollection, LeftRunningAndCollectedLater) {
  struct Collect {
    const char* name;
    bool interrupt;
    bool ends;
    RunEnd end;
    int exitStatus;
    std::string output;
  } cases[] = {
      {"ends", false, true, RunEnd::kRan, 7, "working\r\ndone\r\n"},
      {"still running", false, false, RunEnd::kRunning, 0, "working\r\n"},
      {"interrupted", true, false, RunEnd::kRan, 130, "working\r\n^C\r\n"},
  };
  for (const Collect& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    HookShell shell;
    bench.session.output = shell.promptText();
    bench.session.shell = [&](const std::string& typed) -> std::vector<std::string> {
      if (typed == "\x03") return {"^C\r\n" + shell.end(130)};
      return {"work\r\n" + shell.start() + "working\r\n"};
    };
    bench.options.keepRunning = true;
    bench.options.waitSeconds = 0;
    const RunOutcome left = bench.run("work", 5);
    ASSERT_EQ(left.end, RunEnd::kRunning) << left.error.text;
    EXPECT_EQ(left.output, "working\r\n");
    EXPECT_EQ(left.handle.substr(0, left.handle.find('-')), std::to_string(shell.promptText().size()));
    if (c.ends) bench.session.coming.push_back("done\r\n" + shell.end(7));
    bench.options.keepRunning = false;
    const RunOutcome collected = collectRun(bench.session, left.handle, 3, c.interrupt, nullptr, bench.options);
    EXPECT_EQ(collected.end, c.end);
    EXPECT_EQ(collected.output, c.output);
    if (c.end == RunEnd::kRan) {
      EXPECT_EQ(collected.exitStatus, c.exitStatus);
    }
    EXPECT_EQ(std::count(bench.session.typed.begin(), bench.session.typed.end(), "\x03"), c.interrupt ? 1 : 0);
  }
  FakeSession session;
  EXPECT_EQ(collectRun(session, "12-xx-00000000", 0, false).error.text,
            "'12-xx-00000000' is not a run's handle (run --detach prints one)");
}

// A shell without korctl's marks gets a marker frame: its lines delimit the output.
TEST(RunCollection, MarkerFrames) {
  const ShellTraits typedFrames{false, false, false, true}, pastedFrames{true, false, false, true};
  struct Case {
    const char* name;
    ShellTraits traits;
    std::function<std::vector<std::string>(const std::string& word)> reply;
    RunEnd end;
    int exitStatus;
    std::string output;
    std::string message;
    double limit;
  } cases[] = {
      {"ran", typedFrames, [](const std::string& w) { return std::vector<std::string>{"\r\n" + w + "\r\n", "out\r\n" + w + ":3\r\n$ "}; },
       RunEnd::kRan, 3, "out\r\n", "", 5},
      {"a typed frame times out, uninterrupted", typedFrames,
       [](const std::string& w) { return std::vector<std::string>{"\r\n" + w + "\r\n", "so far\r\n"}; }, RunEnd::kTimedOut, 0,
       "so far\r\n", "run timed out after 0.4s; no interrupt sent (the command may still be running)", 0.4},
      {"a typed frame never starts", typedFrames, [](const std::string&) { return std::vector<std::string>{}; },
       RunEnd::kTimedOut, 0, "",
       "run timed out after 0.4s; no interrupt sent; the command was typed but has not started, and may still run when "
       "the shell reads it",
       0.4},
      {"a continuation prompt", pastedFrames,
       [](const std::string&) { return std::vector<std::string>{"\x1b[?2004l", "\r\n> \x1b[?2004h"}; }, RunEnd::kParked, 0, "",
       "command looks incomplete (shell parked on a continuation prompt); aborted with an interrupt", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.session.output = "$ ";
    bench.session.shell = [&](const std::string& typed) -> std::vector<std::string> {
      if (typed == "\x03") return {"^C\r\n$ "};
      return c.reply("KORCTL_" + tokenOf(typed));
    };
    const RunOutcome outcome = bench.run("echo hi", c.limit, &c.traits);
    EXPECT_EQ(outcome.end, c.end);
    if (c.end == RunEnd::kRan) {
      EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    }
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.error.text, c.message);
    EXPECT_TRUE(outcome.typed);
  }
}

// Nothing is typed when the run is called off first, while the shell still runs an earlier
// command (until the limit), or while another program holds the terminal (at once, however long
// the limit); a prompt's helper that holds it a moment does not stop the run.
TEST(RunCollection, NothingTyped) {
  Bench cancelled;
  cancelled.session.output = "$ ";
  cancelled.token.cancel();
  EXPECT_EQ(cancelled.run("true", 5).error.text, "run cancelled; nothing was typed");
  EXPECT_TRUE(cancelled.session.typed.empty());

  Bench busy;
  busy.session.output = "$ sleep 9\r\n\x1b]133;C\a";  // the last mark says a command still runs
  const ShellTraits osc{true, true, false, true};
  const RunOutcome waited = busy.run("true", 0.3, &osc);
  EXPECT_EQ(waited.error.text,
            "run timed out after 0.3s waiting for the shell of session 's' to finish an earlier command; nothing was typed");
  EXPECT_TRUE(busy.session.typed.empty());

  Bench python;
  python.session.output = ">>> ";
  python.session.extraStatus = "shellPid=41\nforeground=python3\nforegroundPid=57\n";
  const RunOutcome refused = python.run("print('INJECTED')", 30, &osc);
  EXPECT_EQ(refused.end, RunEnd::kOtherProgram);
  EXPECT_EQ(refused.error.text, "python3 has the terminal of session 's', not its shell; nothing was typed");
  EXPECT_TRUE(python.session.typed.empty());
  EXPECT_LT(python.clock.seconds(), 1);

  Bench helper;
  HookShell shell;
  helper.session.output = shell.promptText();
  helper.session.extraStatus = "shellPid=41\nforeground=tput\nforegroundPid=70\n";
  helper.session.beforeRead = [&](int reads) {
    if (reads == 2) helper.session.extraStatus = "shellPid=41\nforeground=bash\nforegroundPid=41\n";
  };
  helper.session.shell = [&](const std::string&) -> std::vector<std::string> { return {shell.start() + "ok\r\n" + shell.end(0)}; };
  const RunOutcome ran = helper.run("echo ok", 30);
  EXPECT_EQ(ran.end, RunEnd::kRan);
  EXPECT_EQ(ran.output, "ok\r\n");
}

TEST(RunCollection, BlankCommands) {
  for (const char* blank : {"", "  ", "\t\r\n ", "\n"}) EXPECT_TRUE(isBlankCommand(blank)) << blank;
  for (const char* real : {"true", " x ", "\v", "\f"}) EXPECT_FALSE(isBlankCommand(real)) << real;
}
