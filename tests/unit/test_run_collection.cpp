// run's collection driven in-process: the frame is typed into a fake session whose shell
// answers with scripted output, and the outcome is what run reports.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "FakeSession.h"
#include "run/RunCommand.h"

using namespace kor;

namespace {

// The run token in a typed frame.
std::string tokenOf(const std::string& frame) {
  std::smatch match;
  return std::regex_search(frame, match, std::regex("KORCTL_(?:BODY_|\"\"|\\$\\{KORCTL_Z\\+\\})([0-9a-f]{8})")) ? match[1].str() : "";
}

using Shell = std::function<std::vector<std::string>(const std::string& word, const std::string& typed)>;

// A shell that answers a frame through reply(word, frame) and an interrupt with a new prompt.
std::function<std::vector<std::string>(const std::string&)> shellOf(const Shell& reply) {
  return [reply](const std::string& typed) -> std::vector<std::string> {
    if (typed == "\x03") return {"^C\r\n$ "};
    return reply("KORCTL_" + tokenOf(typed), typed);
  };
}

const std::string kC = "\x1b]133;C\x07", kD0 = "\x1b]133;D;0\x07";

struct Case {
  const char* name;
  ShellTraits traits;
  Shell reply;
  RunEnd end;
  int exitStatus;          // for kRan
  std::string output;
  std::string message;     // the outcome's error text ("" for none)
  bool interrupted;        // an interrupt was typed after the frame
  double timeoutSeconds = 5;
  // When set, what happens before each read once the frame is typed.
  std::function<void(FakeSession&, CancelToken&)> afterTyping = nullptr;
};

ShellTraits plain() { return ShellTraits{}; }
ShellTraits osc() { return ShellTraits{false, true, false}; }
ShellTraits pasting() { return ShellTraits{true, false, false}; }

TEST(RunCollection, Outcomes) {
  const Case cases[] = {
      {"marker frame", plain(),
       [](const std::string& w, const std::string&) {
         return std::vector<std::string>{"\r\n" + w + "\r\n", "out 1\r\n", "out 2\r\n" + w + ":3\r\n$ "};
       },
       RunEnd::kRan, 3, "out 1\r\nout 2\r\n", "", false},
      {"osc frame", osc(),
       [](const std::string&, const std::string&) {
         return std::vector<std::string>{kC + "hi\r\n", kD0 + "$ "};
       },
       RunEnd::kRan, 0, "hi\r\n", "", false},
      {"typed frame times out", plain(),
       [](const std::string& w, const std::string&) { return std::vector<std::string>{"\r\n" + w + "\r\n", "so far\r\n"}; },
       RunEnd::kTimedOut, 0, "so far\r\n",
       "run timed out after 0.4s; no interrupt sent (the command may still be running)", false, 0.4},
      {"typed frame never starts", plain(),
       [](const std::string&, const std::string&) { return std::vector<std::string>{}; },
       RunEnd::kTimedOut, 0, "",
       "run timed out after 0.4s; no interrupt sent; the command was typed but has not started, and may still run "
       "when the shell reads it",
       false, 0.4},
      {"pasted frame never starts", pasting(),
       [](const std::string&, const std::string&) { return std::vector<std::string>{}; },
       RunEnd::kTimedOut, 0, "",
       "run timed out after 0.4s; interrupt sent; the command was typed but has not started, and may still run "
       "when the shell reads it",
       true, 0.4},
      {"pasted frame times out", pasting(),
       [](const std::string& w, const std::string&) { return std::vector<std::string>{"\r\n" + w + "\r\n", "so far\r\n"}; },
       RunEnd::kTimedOut, 0, "so far\r\n", "run timed out after 0.4s; interrupt sent", true, 0.4},
      {"parked on a continuation prompt", pasting(),
       [](const std::string&, const std::string&) { return std::vector<std::string>{"\x1b[?2004l", "\r\n> \x1b[?2004h"}; },
       RunEnd::kParked, 0, "",
       "command looks incomplete (shell parked on a continuation prompt); aborted with an interrupt", true},
      {"no marks", osc(),
       [](const std::string&, const std::string&) { return std::vector<std::string>{"hi\r\n$ "}; },
       RunEnd::kNoMarks, 0, "",
       "the shell of session 's' emitted no OSC 133 marks; the command was sent, but where it ends cannot be told "
       "(the shell needs an OSC 133 integration, or use --framing mark)",
       false, 0.4},
      {"gap", plain(),
       [](const std::string& w, const std::string&) { return std::vector<std::string>{"\r\n" + w + "\r\n", "x"}; },
       RunEnd::kFailed, 0, "",
       "output outran the session buffer; result discarded (read it with `korctl read` or raise the session's "
       "scrollback)",
       false, 5, [](FakeSession& s, CancelToken&) { s.oldest = static_cast<long long>(s.output.size()) + 100; }},
      {"cancelled while running", plain(),
       [](const std::string& w, const std::string&) { return std::vector<std::string>{"\r\n" + w + "\r\n", "working\r\n"}; },
       RunEnd::kCancelled, 0, "working\r\n", "run cancelled; interrupt sent", true, 5,
       [](FakeSession& s, CancelToken& token) {
         if (s.output.find("working") != std::string::npos) token.requested = 1;
       }},
      {"read fails", plain(), [](const std::string&, const std::string&) { return std::vector<std::string>{}; },
       RunEnd::kFailed, 0, "", "no response from 's'", false, 5,
       [](FakeSession& s, CancelToken&) { s.failReads = makeError(ErrorKind::kNoResponse, "no response from 's'"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession session;
    session.output = "$ ";
    session.shell = shellOf(c.reply);
    CancelToken token;
    if (c.afterTyping) {
      session.beforeRead = [&](int) {
        if (!session.typed.empty()) c.afterTyping(session, token);
      };
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(c.timeoutSeconds * 1000));
    const RunOutcome outcome = runFramed(session, "echo hi", c.traits, kFramingAuto, deadline, c.timeoutSeconds, &token);
    EXPECT_EQ(outcome.end, c.end);
    if (c.end == RunEnd::kRan) {
      EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    }
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.error.text, c.message);
    EXPECT_TRUE(outcome.typed || c.end == RunEnd::kFailed);
    ASSERT_FALSE(session.typed.empty());
    EXPECT_EQ(session.typed.back() == "\x03", c.interrupted);
    EXPECT_TRUE(outcome.notes.empty());
  }
}

// Where a read continues after the run: past the frame's end, and the output's own cursor.
TEST(RunCollection, CursorsAfterTheRun) {
  FakeSession session;
  session.output = "$ ";
  session.shell = shellOf([](const std::string& w, const std::string&) {
    return std::vector<std::string>{"\r\n" + w + "\r\nok\r\n" + w + ":0\r\n$ "};
  });
  const RunOutcome outcome = runFramed(session, "true", plain(), kFramingAuto,
                                       std::chrono::steady_clock::now() + std::chrono::seconds(5), 5);
  ASSERT_EQ(outcome.end, RunEnd::kRan);
  EXPECT_EQ(outcome.cursor, static_cast<long long>(session.output.size()));
  EXPECT_EQ(session.output.substr(outcome.outputCursor, 4), "ok\r\n");
}

// A run called off before its frame is typed types nothing; one whose shell is still busy with
// an earlier command waits, and gives up at its time limit without typing.
TEST(RunCollection, NothingTyped) {
  FakeSession session;
  session.output = "$ ";
  CancelToken token;
  token.requested = 1;
  RunOutcome outcome = runFramed(session, "true", plain(), kFramingAuto,
                                 std::chrono::steady_clock::now() + std::chrono::seconds(5), 5, &token);
  EXPECT_EQ(outcome.end, RunEnd::kCancelled);
  EXPECT_EQ(outcome.error.text, "run cancelled; nothing was typed");
  EXPECT_TRUE(session.typed.empty());

  session.output = "$ sleep 9\r\n" + kC;  // the last mark says a command still runs
  outcome = runFramed(session, "true", osc(), kFramingAuto,
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(300), 0.3);
  EXPECT_EQ(outcome.end, RunEnd::kTimedOut);
  EXPECT_EQ(outcome.error.text,
            "run timed out after 0.3s waiting for the shell of session 's' to finish an earlier command; nothing "
            "was typed");
  EXPECT_TRUE(session.typed.empty());
}

// While a program the shell started has the terminal nothing is typed, however long the time
// limit; a prompt's helper that has it for a moment only does not stop the run.
TEST(RunCollection, AnotherProgramHasTheTerminal) {
  FakeSession session;
  session.output = ">>> ";
  session.extraStatus = "shellPid=41\nforeground=python3\nforegroundPid=57\n";
  const auto began = std::chrono::steady_clock::now();
  RunOutcome outcome = runFramed(session, "print('INJECTED')", plain(), kFramingAuto,
                                 began + std::chrono::seconds(30), 30);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_EQ(outcome.end, RunEnd::kOtherProgram);
  EXPECT_EQ(runExitStatus(outcome), 126);
  EXPECT_EQ(outcome.foreground, "python3");
  EXPECT_EQ(outcome.error.text, "python3 has the terminal of session 's', not its shell; nothing was typed");
  EXPECT_TRUE(session.typed.empty());
  EXPECT_FALSE(outcome.typed);

  FakeSession prompting;
  prompting.output = "$ ";
  prompting.extraStatus = "shellPid=41\nforeground=tput\nforegroundPid=70\n";
  prompting.beforeRead = [&prompting](int reads) {
    if (reads == 2) prompting.extraStatus = "shellPid=41\nforeground=bash\nforegroundPid=41\n";
  };
  prompting.shell = shellOf([](const std::string& w, const std::string&) {
    return std::vector<std::string>{"\r\n" + w + "\r\nok\r\n" + w + ":0\r\n$ "};
  });
  outcome = runFramed(prompting, "echo ok", plain(), kFramingAuto,
                      std::chrono::steady_clock::now() + std::chrono::seconds(30), 30);
  EXPECT_EQ(outcome.end, RunEnd::kRan);
  EXPECT_EQ(outcome.output, "ok\r\n");
}

// A run called off while it waits for output still arriving stops waiting at once, typing
// nothing (the output here would keep the settle reading for its whole 2 s).
TEST(RunCollection, CancelEndsTheSettle) {
  FakeSession session;
  session.output = "$ ";
  session.waits = false;
  for (int i = 0; i < 1000; ++i) session.coming.push_back("progress " + std::to_string(i) + "\r\n");
  CancelToken token;
  session.beforeRead = [&token](int reads) {
    if (reads == 3) token.requested = 1;
  };
  const RunOutcome outcome = runFramed(session, "true", plain(), kFramingAuto,
                                       std::chrono::steady_clock::now() + std::chrono::seconds(30), 30, &token);
  EXPECT_EQ(outcome.end, RunEnd::kCancelled);
  EXPECT_EQ(outcome.error.text, "run cancelled; nothing was typed");
  EXPECT_TRUE(session.typed.empty());
  EXPECT_LE(session.reads, 5);
}

// A run left running returns a handle at the end of its wait; collected by it later (the marks
// are in the output), it gives the command's whole output and status; with an interrupt, a
// shell that drops the frame's end is seen back at its prompt (it has the terminal again) and
// the run ends with 130, its output cut before the prompt.
TEST(RunCollection, LeftRunningAndCollectedLater) {
  struct Collect {
    const char* name;
    std::vector<std::string> later;  // printed after the handle was given
    bool interrupt;
    std::string onInterrupt;  // what the shell prints for an interrupt
    RunEnd end;
    int exitStatus;
    std::string output;
  } cases[] = {
      {"ends", {"done\r\n", "W:7\r\n$ "}, false, "", RunEnd::kRan, 7, "working\r\ndone\r\n"},
      {"still running", {}, false, "", RunEnd::kRunning, 0, "working\r\n"},
      {"interrupt, end shown", {}, true, "^C\r\nW:130\r\n$ ", RunEnd::kRan, 130, "working\r\n^C\r\n"},
      {"interrupt, end dropped", {}, true, "^C\r\n$ ", RunEnd::kRan, 130, "working\r\n^C\r\n"},
  };
  for (const Collect& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession session;
    session.output = "$ ";
    // The shell has the terminal: the foreground process group is the shell's.
    session.extraStatus = "shellPid=100\nforegroundPid=100\n";
    std::string word;
    session.shell = [&](const std::string& typed) -> std::vector<std::string> {
      if (typed == "\x03") return {c.onInterrupt};
      word = "KORCTL_" + tokenOf(typed);
      return {"\r\n" + word + "\r\n", "working\r\n"};
    };
    RunOptions options;
    options.keepRunning = true;
    options.waitSeconds = 0.3;
    const RunOutcome left = runFramed(session, "work", plain(), kFramingAuto,
                                      std::chrono::steady_clock::now() + std::chrono::seconds(5), 5, nullptr, options);
    ASSERT_EQ(left.end, RunEnd::kRunning);
    EXPECT_EQ(left.output, "working\r\n");
    for (std::string piece : c.later) {
      const size_t w = piece.find("W:");
      if (w != std::string::npos) piece.replace(w, 1, word);
      session.coming.push_back(piece);
    }
    session.shell = [&](const std::string& typed) -> std::vector<std::string> {
      if (typed != "\x03") return {};
      std::string reply = c.onInterrupt;
      const size_t w = reply.find("W:");
      if (w != std::string::npos) reply.replace(w, 1, word);
      return {reply};
    };
    const RunOutcome collected = collectRun(session, left.handle, 3, c.interrupt);
    EXPECT_EQ(collected.end, c.end);
    EXPECT_EQ(collected.output, c.output);
    if (c.end == RunEnd::kRan) {
      EXPECT_EQ(collected.exitStatus, c.exitStatus);
    }
    EXPECT_EQ(std::count(session.typed.begin(), session.typed.end(), "\x03"), c.interrupt ? 1 : 0);
  }
  FakeSession session;
  EXPECT_EQ(collectRun(session, "12-xx-00000000", 0, false).error.text,
            "'12-xx-00000000' is not a run's handle (run --detach prints one)");
}

}  // namespace
