#include <gtest/gtest.h>

#include "run/TerminalHolder.h"

using namespace kor;

TEST(TerminalHolder, AnotherProgramOnlyWhenBothGroupsAreKnownAndDiffer) {
  struct Case {
    const char* record;
    bool other;
    long long group;
    const char* program;
  };
  const Case cases[] = {
      {"shellPid=41\nforeground=bash\nforegroundPid=41\n", false, 0, ""},
      {"shellPid=41\nforeground=python3\nforegroundPid=57\n", true, 57, "python3"},
      {"shellPid=41\nforegroundPid=57\n", true, 57, ""},              // a name the daemon could not read
      {"shellPid=41\nforeground=python3\n", false, 0, ""},            // an older daemon: no judgement
      {"shellPid=41\nforeground=\nforegroundPid=0\n", false, 0, ""},  // the terminal has gone
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    const TerminalHolder holder = terminalHolder(c.record);
    EXPECT_EQ(holder.other, c.other) << c.record;
    EXPECT_EQ(holder.group, c.group) << c.record;
    EXPECT_EQ(holder.program, c.program) << c.record;
  }
}

// A prompt's helpers come and go, each in a group of its own; a program that stays is held.
TEST(TerminalHolder, HeldOnceOneGroupStays) {
  using Clock = HolderWatch::Clock;
  const auto t0 = Clock::now();
  const auto later = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
  const TerminalHolder shell, helperA{true, 70, "tput"}, helperB{true, 71, "tput"}, python{true, 57, "python3"};
  HolderWatch watch;
  EXPECT_FALSE(watch.held(helperA, later(0)));
  EXPECT_FALSE(watch.held(helperB, later(200)));
  EXPECT_FALSE(watch.held(helperA, later(450)));  // seen again, but after another: a new start
  EXPECT_FALSE(watch.held(shell, later(500)));
  EXPECT_FALSE(watch.held(python, later(600)));
  EXPECT_FALSE(watch.held(python, later(800)));
  EXPECT_TRUE(watch.held(python, later(900)));
  EXPECT_FALSE(watch.held(shell, later(1000)));
}
