// The daemon's giving back of memory: its stack's dead pages go, and nothing the caller holds.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "kor/Memory.h"

namespace {

// The main thread's stack's dirty memory in KiB, from /proc/self/smaps; -1 where there is none.
long stackDirtyKiB() {
  // Returns the Private_Dirty figure of the first section after the line naming [stack]; stol
  // skips the spaces after the 14-character key and stops at kB.
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inStack = false;
  while (std::getline(smaps, line)) {
    if (line.find('-') != std::string::npos && line.find(':') == std::string::npos) inStack = false;
    if (line.find("[stack]") != std::string::npos) inStack = true;
    if (inStack && line.rfind("Private_Dirty:", 0) == 0) return std::stol(line.substr(14));
  }
  return -1;
}

// volatile keeps the writes and noinline gives the 512 KiB array its own frame; one byte per KiB
// is written, so every page of it is dirtied and left below the caller once it returns.
__attribute__((noinline)) void writeDeepStack() {
  volatile char deep[512 * 1024];
  for (size_t i = 0; i < sizeof deep; i += 1024) deep[i] = 1;
}

}  // namespace

TEST(Memory, StackBelowTheCallerGoesBackAndTheCallersFrameStays) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the stack is given back with glibc, without the address sanitizer";
#else
  if (stackDirtyKiB() < 0) GTEST_SKIP() << "no /proc/self/smaps";
  char held[8192];
  std::memset(held, 'k', sizeof held);
  writeDeepStack();
  const long deep = stackDirtyKiB();
  ASSERT_GE(deep, 512);
  // The deep frame is gone, so its dirty pages lie below this frame: at least 400 KiB must be
  // given back, while held, in this frame, keeps every byte.
  kor::giveBackStackBelowCaller();
  EXPECT_LT(stackDirtyKiB(), deep - 400);
  for (char c : held) ASSERT_EQ(c, 'k');
#endif
}

TEST(Memory, AnotherThreadGivesBackOnlyItsOwnStack) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the stack is given back with glibc, without the address sanitizer";
#else
  char held[8192];
  std::memset(held, 'k', sizeof held);
  kor::giveBackStackBelowCaller();  // the main thread first
  // The other thread gives back only what lies below its own frame: its buffer keeps its bytes,
  // and so does the main thread's held.
  std::thread other([] {
    char own[4096];
    std::memset(own, 'o', sizeof own);
    writeDeepStack();
    kor::giveBackStackBelowCaller();
    for (char c : own) ASSERT_EQ(c, 'o');
  });
  other.join();
  for (char c : held) ASSERT_EQ(c, 'k');
#endif
}
