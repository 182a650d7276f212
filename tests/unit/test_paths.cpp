/*
 * Tests for the session path helpers: where a session's socket, framing and gone files sit under
 * HOME, which session names are accepted, how a refused name is shown in its problem text, and how
 * a gone file's text becomes a reason with its age. HOME is set first because each expected path
 * here starts from it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/Paths.h"

using namespace kor;

TEST(Paths, FilesOfASessionLiveInTheControlDirectory) {
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(controlSocketPath("build"), "/home/u/.kor/control/build.sock");
  EXPECT_EQ(framingFilePath("build"), "/home/u/.kor/control/build.framing");
  EXPECT_EQ(goneFilePath("build"), "/home/u/.kor/control/build.gone");
  EXPECT_EQ(sessionsDir(), "/home/u/.kor/sessions");
  // A path that does not exist is taken as a session name: it is joined into the control directory
  // with ".sock" appended, leading slash and all, which gives the double slash.
  EXPECT_EQ(resolveSocketPath("/tmp/no-such-x.sock"), "/home/u/.kor/control//tmp/no-such-x.sock.sock");
  // A name holding a slash throws instead of yielding a path.
  EXPECT_THROW(goneFilePath("a/b"), std::runtime_error);
}

TEST(Paths, SessionNameRule) {
  // 63 characters is the longest name accepted; the 64-character case below is refused.
  EXPECT_TRUE(isValidSessionName(std::string(63, 'a')));
  // Dots, underscores and hyphens may follow the first character, which must be a letter or digit.
  for (const char* fine : {"a.b_c-9", "Z", "0-", "a..", "A_z"}) EXPECT_TRUE(isValidSessionName(fine)) << fine;
  for (const char* bad : {"", ".a", "_a", "-a", "a/b", "a b", "é", "a\n", "a:b", "a@", "[a", "a`"})
    EXPECT_FALSE(isValidSessionName(bad)) << bad;
  // An embedded NUL byte is refused even though every other byte is valid.
  EXPECT_FALSE(isValidSessionName(std::string("a\0b", 3)));
  EXPECT_FALSE(isValidSessionName(std::string(64, 'a')));
}

TEST(Paths, NewSessionNames) {
  for (const std::string& fine : std::vector<std::string>{"build", "a.b_c-9", "9x", std::string(63, 'a')})
    EXPECT_EQ(newSessionNameProblem(fine), "") << fine;
  const std::string rule = " (1 to 63 letters, digits, '.', '_' or '-', starting with a letter or digit)";
  // The name as shown: bytes outside printable ASCII (and the backslash) escaped, so none
  // can split or forge a line, or pass for another name.
  const std::pair<std::string, std::string> bad[] = {
      {"", "''"},
      {"a b", "'a b'"},
      {"bob's", "'bob's'"},
      {"caf\xc3\xa9", "'caf\\xc3\\xa9'"},
      {"a\nb", "'a\\x0ab'"},
      {std::string("a\0b", 3), "'a\\x00b'"},
      {"a\\b", "'a\\x5cb'"},
      {"-x", "'-x'"},
      {".x", "'.x'"},
      {"a/b", "'a/b'"},
      {std::string(64, 'a'), "'" + std::string(64, 'a') + "'"},
  };
  // Each message is "invalid session name", then the quoted, escaped name, then the rule.
  for (const auto& [name, shown] : bad) EXPECT_EQ(newSessionNameProblem(name), "invalid session name " + shown + rule);
}

TEST(Paths, GoneReasonWithAge) {
  // The text is the time in seconds, spaces, then the reason up to the newline; the age is now
  // minus that time, here 1060 - 1000 = 60.
  EXPECT_EQ(parseGoneReason("1000 killed by operator\n", 1060), "killed by operator (60s ago)");
  // Here now, 999, is before the recorded 1000, so no age is added.
  EXPECT_EQ(parseGoneReason("1000   killed by operator\nmore", 999), "killed by operator");
  EXPECT_EQ(parseGoneReason("  1000 x", 1000), "x (0s ago)");
  // A time with no reason after it gives an empty result.
  EXPECT_EQ(parseGoneReason("1000", 1060), "");
  EXPECT_EQ(parseGoneReason("1000   \n", 1060), "");
  EXPECT_EQ(parseGoneReason("abc reason", 1060), "");
  // 1060 minus the smallest int64 would overflow, so the age stops at the largest int64.
  EXPECT_EQ(parseGoneReason("-9223372036854775808 x", 1060), "x (9223372036854775807s ago)");
  EXPECT_EQ(parseGoneReason("9223372036854775807 x", -10), "x");
}
