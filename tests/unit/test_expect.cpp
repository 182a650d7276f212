// expect driven in-process against a fake session whose output arrives piece by piece.
#include <gtest/gtest.h>

#include "FakeSession.h"
#include "client/Expect.h"
#include "text/Strip.h"

using namespace kor;

namespace {

struct Case {
  const char* name;
  ExpectRequest request;
  std::string before;                // output already there
  std::vector<std::string> arriving; // output that comes, one piece per read
  ExpectEnd end;
  std::string text;  // matched: the text scanned (stripped); otherwise the error's text (its start, for kFailed)
};

ExpectRequest request(const std::string& pattern, bool exact = false, bool fromStart = false) {
  ExpectRequest r;
  r.pattern = pattern;
  r.exact = exact;
  r.fromStart = fromStart;
  r.timeoutSeconds = 0.3;
  return r;
}

TEST(Expect, Outcomes) {
  const Case cases[] = {
      {"regex across pieces, escapes stripped", request("ready [0-9]+"), "old ready 1\r\n",
       {"\x1b[1mrea", "dy 42\x1b[0m\r\n", "later"}, ExpectEnd::kMatched, "ready 42"},
      {"literal", request("a.b", true), "", {"axb ", "a.b"}, ExpectEnd::kMatched, "axb a.b"},
      {"from the start", request("old", false, true), "old\r\n", {}, ExpectEnd::kMatched, "old"},
      {"history is not searched by default", request("old"), "old\r\n", {"new\r\n"}, ExpectEnd::kTimedOut,
       "timed out waiting for /old/"},
      {"literal times out", request("x\"y", true), "", {"x"}, ExpectEnd::kTimedOut, "timed out waiting for \"x\"y\""},
      {"bad pattern", request("(unclosed"), "", {}, ExpectEnd::kFailed,
       "bad pattern: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession session;
    session.output = c.before;
    session.coming.assign(c.arriving.begin(), c.arriving.end());
    const ExpectResult result = expectPattern(session, c.request);
    EXPECT_EQ(result.end, c.end);
    if (c.end == ExpectEnd::kMatched) {
      EXPECT_EQ(result.text, c.text);
      // Just past the match in the raw output: what stands after it is read next.
      EXPECT_EQ(plainText(session.output.substr(static_cast<size_t>(result.cursor))).find(c.text), std::string::npos);
    } else if (c.end == ExpectEnd::kFailed) {
      EXPECT_EQ(result.error.text.substr(0, c.text.size()), c.text);
    } else {
      EXPECT_EQ(result.error.text, c.text);
    }
  }
}

// After input, the scan starts where the input went in; a daemon that does not say where
// fails, naming the command.
TEST(Expect, AfterInput) {
  FakeSession session;
  session.output = "prompt: answer\r\n";
  ExpectRequest r = request("answer");
  r.afterInput = true;
  ExpectResult result = expectPattern(session, r);
  EXPECT_EQ(result.end, ExpectEnd::kFailed);
  EXPECT_EQ(result.error.kind, ErrorKind::kUnsupported);
  EXPECT_EQ(result.error.text, "session 's' does not report where its input went (no inputCursor)");

  session.extraStatus = "inputCursor=8\n";
  result = expectPattern(session, r);
  EXPECT_EQ(result.end, ExpectEnd::kMatched);
  EXPECT_EQ(result.text, "answer");
  EXPECT_EQ(result.cursor, 14);
}

// Matches that come in one read are each found by an expect from the cursor the last gave (as
// a pexpect-style loop does), and the text given stops at each match.
TEST(Expect, MatchesInOneReadOneAfterAnother) {
  FakeSession session;
  session.output = "$ ";
  session.coming.push_back("A1-MATCH-A2-M\x1b[1mATCH\x1b[0m-A3\r\n$ ");
  std::vector<std::string> texts;
  long long cursor = 0;
  for (const bool exact : {true, false}) {
    cursor = 0;
    texts.clear();
    for (int i = 0; i < 2; ++i) {
      ExpectRequest r = request(exact ? "MATCH" : "M[A-Z]+H");
      r.cursor = cursor;
      const ExpectResult result = expectPattern(session, r);
      ASSERT_EQ(result.end, ExpectEnd::kMatched);
      texts.push_back(result.text);
      cursor = result.cursor;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"$ A1-MATCH", "-A2-MATCH"}));
    ExpectRequest last = request("MATCH", true);
    last.cursor = cursor;
    EXPECT_EQ(expectPattern(session, last).end, ExpectEnd::kTimedOut);
  }
}

// A failed read ends the wait with its error; a set token ends it at once.
TEST(Expect, FailureAndCancellation) {
  FakeSession session;
  session.failReads = makeError(ErrorKind::kEnded, "session 's' ended: killed");
  ExpectResult result = expectPattern(session, request("x"));
  EXPECT_EQ(result.end, ExpectEnd::kFailed);
  EXPECT_EQ(result.error.text, "session 's' ended: killed");

  FakeSession quiet;
  CancelToken token;
  quiet.beforeRead = [&](int reads) {
    if (reads == 2) token.cancel();
  };
  ExpectRequest longWait = request("x");
  longWait.timeoutSeconds = 30;
  result = expectPattern(quiet, longWait, &token);
  EXPECT_EQ(result.end, ExpectEnd::kFailed);
  EXPECT_EQ(result.error.kind, ErrorKind::kCancelled);
}

}  // namespace
