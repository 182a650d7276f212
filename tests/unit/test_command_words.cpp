// The one rule for the words after a command: numbers in seconds and counts, and words left over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/CommandTable.h"
#include "ctl/CommandWords.h"

using namespace kor;

namespace {

std::string problem(const std::string& command, const std::vector<std::string>& words) {
  return commandWordsProblem(buildCommandOptions(command), words);
}

}  // namespace

TEST(CommandWords, Seconds) {
  const std::pair<const char*, double> good[] = {
      {"0", 0}, {"30", 30}, {"0.5", 0.5}, {".5", 0.5}, {"5.", 5}, {"1e3", 1000}, {"2.5E-1", 0.25}, {"1e9", 1e9},
      {"1e-400", 0},  // too small to hold: no time at all
  };
  for (const auto& [text, seconds] : good) {
    double value = -1;
    EXPECT_TRUE(parseSeconds(text, value)) << text;
    EXPECT_EQ(value, seconds) << text;
  }
  for (const char* text : {"", "-0.5", "-0", "+1", "nan", "NaN", "inf", "infinity", "1e400", "1e10", "1000000001",
                           "0x10", "1e", "1e+", ".", "1.2.3", " 1", "1 ", "5s", "１"}) {
    double value = -1;
    EXPECT_FALSE(parseSeconds(text, value)) << text;
    EXPECT_EQ(value, -1) << text;
  }
}

// Every command refuses the same values with the same words, naming the option; a word no
// argument takes is refused, with a hint where an option takes its value only after '='.
TEST(CommandWords, EveryCommandOneRule) {
  const std::string seconds = " must be a number of seconds from 0 to 1000000000 (got ";
  const std::string signedSeconds = " must be a number of seconds from -1000000000 to 1000000000 (got ";
  const struct {
    const char* command;
    std::vector<std::string> words;
    std::string problem;
  } cases[] = {
      {"kill", {"s", "--wait=NaN"}, "--wait" + signedSeconds + "'NaN')"},
      {"kill", {"s", "--wait=-nan"}, "--wait" + signedSeconds + "'-nan')"},
      {"kill", {"s", "--wait=-1e10"}, "--wait" + signedSeconds + "'-1e10')"},
      {"kill", {"s", "--wait", "-0.5"}, "unexpected word '-0.5' (--wait takes its value after '=': --wait=-0.5)"},
      {"kill", {"s", "--wait", "3"}, "unexpected word '3' (--wait takes its value after '=': --wait=3)"},
      {"run", {"s", "true", "--timeout", "inf"}, "--timeout" + seconds + "'inf')"},
      {"expect", {"s", "x", "--timeout", "-1"}, "--timeout" + seconds + "'-1')"},
      {"wait", {"s", "--idle", "1e400"}, "--idle" + seconds + "'1e400')"},
      {"read", {"s", "--timeout=--2"}, "--timeout" + signedSeconds + "'--2')"},
      {"wait", {"s", "--timeout", "-inf"}, "--timeout" + signedSeconds + "'-inf')"},
      {"run", {"s", "true", "--timeout=-1"}, "--timeout" + seconds + "'-1')"},
      {"read", {"s", "--cursor", "1e3"},
       "--cursor must be a whole number from -9223372036854775808 to 9223372036854775807 (got '1e3')"},
      {"expect", {"s", "x", "--cursor=-99999999999999999999"},
       "--cursor must be a whole number from -9223372036854775808 to 9223372036854775807 (got '-99999999999999999999')"},
      {"sniff", {"s", "--cursor", "-2"}, "--cursor must be a whole number from -1 to 9223372036854775807 (got '-2')"},
      {"attach", {"s", "--cursor=-2"}, "--cursor must be a whole number from -1 to 9223372036854775807 (got '-2')"},
      {"run", {"s", "true", "--max-bytes", "-1"}, "--max-bytes must be a whole number from 0 to 9223372036854775807 (got '-1')"},
      {"resize", {"s", "24", "-1"}, "COLS must be a whole number from 0 to 2147483647 (got '-1')"},
      {"resize", {"s", "0x18", "80"}, "ROWS must be a whole number from 0 to 2147483647 (got '0x18')"},
      {"resize", {"s", "24", "80", "extra"}, "unexpected word 'extra'"},
      {"write", {"s", "hello", "world"}, "unexpected word 'world'"},
      {"info", {"s", "t"}, "unexpected word 't'"},
      {"sessions", {"--json", "x"}, "unexpected word 'x'"},
      {"write", {"s", "--TEXT", "a", "b"}, "unexpected word 'b'"},  // a positional argument given by name
      {"resize", {"s", "--ROWS=-1", "80"}, "--ROWS must be a whole number from 0 to 2147483647 (got '-1')"},
      // Followed: values in range, -1 as a cursor, words after "--", any number of keys, help.
      {"kill", {"s", "--wait"}, ""},
      {"kill", {"s", "--wait=0"}, ""},
      {"run", {"s", "true", "--timeout", "1e9", "--max-bytes=0"}, ""},
      {"read", {"s", "--cursor", "-1", "--timeout", ".5"}, ""},
      // Values of 0 or less that mean something: a one-shot read, a wait that times out at
      // once, a kill that does not wait, a cursor sent as given or counted as none.
      {"read", {"s", "--timeout", "-1", "--cursor", "-9223372036854775808"}, ""},
      {"wait", {"s", "--timeout=-0.5"}, ""},
      {"kill", {"s", "--wait=-1"}, ""},
      {"expect", {"s", "x", "--cursor", "-5", "--from-start"}, ""},
      {"resize", {"s", "--", "24", "80"}, ""},
      {"write", {"s", "--", "-x"}, ""},
      {"key", {"s", "up", "up", "C-c"}, ""},
      {"wait", {"s", "--idle", "nan", "--help"}, ""},
      // Left to the option library: unknown options, a value missing at the end.
      {"read", {"s", "--bogus", "1"}, ""},
      {"read", {"s", "--timeout"}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(problem(c.command, c.words), c.problem) << c.command << " " << testing::PrintToString(c.words);
}
