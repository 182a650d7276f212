#include <gtest/gtest.h>

#include "run/TerminalHolder.h"

using namespace kor;

// A prompt's helpers come and go, each in a group of its own; a program that stays is held.
TEST(TerminalHolder, HeldOnceOneGroupStays) {
  using Clock = HolderWatch::Clock;
  const auto t0 = Clock::now();
  const auto later = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
  const TerminalHolder shell{Holder::kShell, 0, ""}, helperA{Holder::kOther, 70, "tput"}, helperB{Holder::kOther, 71, "tput"},
      python{Holder::kOther, 57, "python3"};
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
