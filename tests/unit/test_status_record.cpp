// The status record: one decoder (the first line of a key counts), one encoder, the JSON of
// `info --json`, and the judgements the command line, MCP and run share.
#include <gtest/gtest.h>

#include <climits>

#include <nlohmann/json.hpp>

#include "base/StatusFile.h"
#include "client/SessionStatus.h"
#include "text/Numbers.h"

using namespace kor;

// The first line of a key wins and later repeats are ignored; the key must match in full, so
// "xheadCursor" is a separate key.
TEST(StatusRecord, DecodingTakesTheFirstLineOfEachKey) {
  const SessionStatus s = decodeStatusRecord(
      "headCursor=1\nheadCursor=2\n=x\nhost=a=b\nnoequals\n\nxheadCursor=9\nstate=live\nstate=ended\n"
      "lastActivity=100\nlastActivity=5\nnew=1\nnew=2");
  EXPECT_EQ(s.headCursor, 1);
  EXPECT_EQ(s.host, "a=b");  // only the first "=" splits
  // state=live comes first, so the later state=ended is ignored.
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(s.lastActivity, 100);
  ASSERT_NE(s.field("new"), nullptr);
  EXPECT_EQ(*s.field("new"), "1");
  // An empty key ("=x") is kept and can be looked up.
  ASSERT_NE(s.field(""), nullptr);
  EXPECT_EQ(*s.field(""), "x");
  // A line without "=" is dropped, as is the blank line.
  EXPECT_EQ(s.field("noequals"), nullptr);
  // The fields list has one entry per key, in the order each key first appeared, including keys
  // the struct does not know.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"headCursor", "1"}, {"", "x"}, {"host", "a=b"}, {"xheadCursor", "9"}, {"state", "live"},
      {"lastActivity", "100"}, {"new", "1"}};
  EXPECT_EQ(s.fields, fields);
}

TEST(StatusRecord, ValuesAreReadAsTheirTypes) {
  struct Case {
    const char* record;
    long long headCursor;
    bool connected;
    int rows;
    std::optional<bool> prompt;
  };
  // An absent headCursor reads as -1. In the fourth case the digits after the leading space are
  // read up to the "x", giving -12. A flag counts only when it is exactly "1", so "1 " is false.
  // prompt is set only by "0" or "1" and stays unset for "2". Overflowing numbers saturate:
  // headCursor to LLONG_MAX and rows to INT_MAX.
  const Case cases[] = {
      {"", -1, false, 0, std::nullopt},  // nothing known
      {"headCursor=4096\nconnected=1", 4096, true, 0, std::nullopt},
      {"headCursor=abc\nconnected=yes\nprompt=2\n", 0, false, 0, std::nullopt},  // atoll: no digits give 0
      {"headCursor= -12x\nconnected=1 \nprompt=1\n", -12, false, 0, true},    // flags are exactly 1
      {"headCursor=99999999999999999999\nrows=99999999999\nprompt=0\n", LLONG_MAX, false, INT_MAX, false},
  };
  for (const Case& c : cases) {
    const SessionStatus s = decodeStatusRecord(c.record);
    EXPECT_EQ(s.headCursor, c.headCursor) << c.record;
    EXPECT_EQ(s.connected, c.connected) << c.record;
    EXPECT_EQ(s.rows, c.rows) << c.record;
    EXPECT_EQ(s.prompt, c.prompt) << c.record;
  }
  // The record ends at a zero byte.
  const char withZero[] = "headCursor=7\nhost=h\0connected=1\n";
  // The explicit length keeps the bytes after the zero in the input, so the test shows that the
  // decoder itself cuts them off and that connected=1 is never seen.
  const SessionStatus zero = decodeStatusRecord(std::string(withZero, sizeof withZero - 1));
  EXPECT_EQ(zero.record, "headCursor=7\nhost=h");
  EXPECT_FALSE(zero.connected);
}

// parseLongLong clamps to the limits instead of wrapping, reaches both limits exactly and accepts
// a leading '+'.
TEST(StatusRecord, NumbersSaturate) {
  EXPECT_EQ(parseLongLong("99999999999999999999999"), LLONG_MAX);
  EXPECT_EQ(parseLongLong("-99999999999999999999999"), LLONG_MIN);
  EXPECT_EQ(parseLongLong("9223372036854775807"), LLONG_MAX);
  EXPECT_EQ(parseLongLong("-9223372036854775808"), LLONG_MIN);
  EXPECT_EQ(parseLongLong("+42"), 42);
}

// What the daemon writes reads back as it was, field for field.
TEST(StatusRecord, EncodedRecordsDecodeToTheSameFields) {
  // Every field the encoder writes is given a value, so the expected text pins the encoder's fixed
  // field order.
  SessionStatus live;
  live.name = "dev";
  live.host = "localhost";
  live.connected = true;
  live.pid = 10;
  live.shellPid = 11;
  live.created = 100;
  live.lastActivity = 200;
  live.headCursor = 4096;
  live.tailCursor = 0;
  live.scrollback = 1 << 20;
  live.rows = 24;
  live.cols = 80;
  live.inputCursor = 4000;
  live.foreground = "bash";
  live.foregroundPid = 11;
  live.quietMs = 5;
  live.prompt = true;
  live.lastStatus = -1;
  live.echo = false;
  live.icanon = true;
  live.cursorKeys = true;
  // The chained assignment sets all six flags to true.
  live.waitRead = live.readLimit = live.waitQuiet = live.sourcedInput = live.answersQueries = live.runs = true;
  live.timeline = 1700000000000000;
  live.term = "xterm-256color";
  live.title = "two\nlines";  // a value keeps to its line
  live.login = LoginProgress::kAtPrompt;
  live.loginPrompt = "Password:";
  // Fields never set here still appear with their defaults (paste=-1, keypad=0), kAtPrompt is
  // written as "prompt", and the newline in the title becomes a space.
  const std::string text = encodeStatusRecord(live);
  EXPECT_EQ(text,
            "name=dev\nhost=localhost\nstate=live\nconnected=1\npid=10\nshellPid=11\ncreated=100\n"
            "lastActivity=200\nheadCursor=4096\ntailCursor=0\nscrollback=1048576\nrows=24\ncols=80\n"
            "inputCursor=4000\nforeground=bash\nforegroundPid=11\nquietMs=5\nprompt=1\nlastStatus=-1\npaste=-1\n"
            "echo=0\nicanon=1\ncursorKeys=1\nkeypad=0\nwaitRead=1\nreadLimit=1\nwaitQuiet=1\n"
            "timeline=1700000000000000\nsourcedInput=1\nterm=xterm-256color\ntitle=two lines\nanswersQueries=1\nruns=1\n"
            "login=prompt\nloginPrompt=Password:\n");
  // The round trip must reproduce the text byte for byte, so the decoder must accept every value
  // the encoder writes.
  EXPECT_EQ(encodeStatusRecord(decodeStatusRecord(text)), text);

  // A reset prompt is written as prompt=-1, but a reset echo is left out entirely. The cleared
  // loginPrompt is omitted, and the ended fields follow login= in a fixed order.
  SessionStatus ended = live;
  ended.ended = true;
  ended.connected = false;
  ended.prompt.reset();
  ended.echo.reset();
  ended.icanon.reset();
  ended.lastStatus.reset();
  ended.login = LoginProgress::kDone;
  ended.loginPrompt.clear();
  ended.endedAt = 300;
  ended.endedReason = "shell killed by signal 9";
  ended.exitSignal = 9;
  ended.keptUntil = 400;
  const std::string endedText = encodeStatusRecord(ended);
  EXPECT_NE(endedText.find("state=ended\n"), std::string::npos);
  EXPECT_NE(endedText.find("prompt=-1\n"), std::string::npos);
  EXPECT_EQ(endedText.find("echo="), std::string::npos);  // unknown: left out
  EXPECT_EQ(endedText.substr(endedText.find("login=")),
            "login=done\nended=300\nendedReason=shell killed by signal 9\nexitSignal=9\nkeptUntil=400\n");
  EXPECT_EQ(encodeStatusRecord(decodeStatusRecord(endedText)), endedText);
}

// One JSON type per field, the same wherever the field is shown (sessions --json shares host,
// created, lastActivity and connected).
TEST(StatusRecord, AsJson) {
  // The JSON keeps the record's key order and takes the first pid. "007" stays a string, while an
  // empty host and created=0 become null. "2x" reads as 2, an empty foreground stays "", the
  // "junk" line is dropped, and unknown keys such as new come out as strings.
  const SessionStatus s = decodeStatusRecord(
      "name=007\nhost=\nstate=live\nconnected=1\npid=42\nheadCursor=-5\nrows=2x\nforeground=\ncreated=0\n"
      "lastActivity=17\nprompt=-1\npaste=1\necho=0\nwaitQuiet=1\nreadLimit=1\nlogin=connecting\n"
      "junk\nexitStatus=3\npid=43\nnew=1");
  EXPECT_EQ(statusJsonLine(s),
            R"({"name":"007","host":null,"state":"live","connected":true,"pid":42,"headCursor":-5,"rows":2,)"
            R"("foreground":"","created":null,"lastActivity":17,"prompt":-1,"paste":1,"echo":false,"waitQuiet":true,)"
            R"("readLimit":true,"login":"connecting","exitStatus":3,"new":"1"})"
            "\n");
  // An empty record gives an empty object.
  EXPECT_EQ(statusJsonLine(decodeStatusRecord("")), "{}\n");
  // A byte that is not valid UTF-8 is replaced by the UTF-8 replacement character, so the line
  // stays valid JSON.
  EXPECT_EQ(statusJsonLine(decodeStatusRecord("name=\xff")), "{\"name\":\"\xef\xbf\xbd\"}\n");
}

// The holder is the shell when foregroundPid equals shellPid and some other program when they
// differ. It is unknown when foregroundPid is missing or zero, or when the session has ended, and
// in that last case the session is also not at its prompt even with prompt=1.
TEST(StatusRecord, Judgements) {
  struct Case {
    const char* record;
    bool atPrompt;
    Holder holder;
    bool echoes;
  };
  const Case cases[] = {
      {"shellPid=41\nforeground=bash\nforegroundPid=41\nprompt=1\necho=1\nicanon=0\n", true, Holder::kShell, true},
      {"shellPid=41\nforeground=python3\nforegroundPid=57\nprompt=0\necho=1\nicanon=1\n", false, Holder::kOther,
       true},
      {"shellPid=41\nforegroundPid=57\necho=0\nicanon=1\n", false, Holder::kOther, false},  // a password prompt
      {"shellPid=41\nforeground=python3\necho=0\n", false, Holder::kUnknown, false},  // an older daemon: no judgement
      {"shellPid=41\nforeground=\nforegroundPid=0\n", false, Holder::kUnknown, false},  // the terminal has gone
      {"state=ended\nprompt=1\nshellPid=41\nforegroundPid=0\n", false, Holder::kUnknown, false},  // never at its prompt
      {"", false, Holder::kUnknown, false},
  };
  for (const Case& c : cases) {
    const SessionStatus s = decodeStatusRecord(c.record);
    EXPECT_EQ(atPrompt(s), c.atPrompt) << c.record;
    EXPECT_EQ(terminalHolder(s).who, c.holder) << c.record;
    // shellHasTerminal is true exactly when the holder is the shell.
    EXPECT_EQ(shellHasTerminal(s), c.holder == Holder::kShell) << c.record;
    EXPECT_EQ(terminalEchoes(s), c.echoes) << c.record;
  }
  // The group comes from foregroundPid and the program name from foreground.
  const TerminalHolder python = terminalHolder(decodeStatusRecord("shellPid=41\nforeground=python3\nforegroundPid=57\n"));
  EXPECT_EQ(python.group, 57);
  EXPECT_EQ(python.program, "python3");
  // The message names the session and the program that holds the terminal.
  EXPECT_EQ(secretWouldEchoText("s", decodeStatusRecord("foreground=bash\n")),
            "the terminal of session 's' echoes input (bash has it), so the secret would show in its output; "
            "nothing sent");
}

TEST(StatusRecord, EndedSessions) {
  // The age is now minus ended: 160 - 100 gives 60s. An ended time later than now (200) shows as
  // 0s, and without a reason the text is "?".
  EXPECT_EQ(endedReasonText(decodeStatusRecord("endedReason=shell exited with status 3\nended=100\n"), 160),
            "shell exited with status 3 (60s ago)");
  EXPECT_EQ(endedReasonText(decodeStatusRecord("endedReason=x\nended=200\n"), 160), "x (0s ago)");
  EXPECT_EQ(endedReasonText(decodeStatusRecord(""), 160), "?");
  // Only login=connecting gives a waiting message; done and unknown values give none.
  EXPECT_EQ(loginWaitText("r", decodeStatusRecord("login=connecting\n")),
            "session 'r' is still logging in (`korctl read r` shows it)");
  EXPECT_EQ(loginWaitText("r", decodeStatusRecord("login=done\n")), "");
  EXPECT_EQ(loginWaitText("r", decodeStatusRecord("login=bogus\n")), "");
}

// The copy a daemon writes before renaming it over NAME.status, and what gc reads back from
// a copy left behind.
TEST(StatusFile, CopyNames) {
  // The copy path appends ".PID.tmp" to the status path, and statusFileCopyPid reads the PID back
  // even when the name has dots. A name with no prefix, an empty or non-digit PID, no .tmp suffix,
  // a PID as long as 1234567890 or any other shape gives 0.
  EXPECT_EQ(statusFilePathFor("/c/dev.sock"), "/c/dev.status");
  EXPECT_EQ(statusFileCopyPath("/c/dev.status", 42), "/c/dev.status.42.tmp");
  EXPECT_EQ(statusFileCopyPid("dev.status.42.tmp"), 42);
  EXPECT_EQ(statusFileCopyPid("a.b.status.7.tmp"), 7);
  for (const char* other : {".status.42.tmp", "dev.status..tmp", "dev.status.4x.tmp", "dev.status.42", "dev.42.tmp",
                            "dev.status.1234567890.tmp", "dev.status", "dev.sock", "x.tmp"})
    EXPECT_EQ(statusFileCopyPid(other), 0) << other;
}
