// Calling work off: by a signal, or from another thread, waking the wait at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/Cancellation.h"
#include "base/RawSocketUtils.h"
#include "base/Signals.h"

namespace kor {
namespace {

// A read waiting for a reply that never comes (a waiting read parked in the daemon) ends as
// soon as its token is set, instead of when the reply would have come; reads handed no token
// go on as before.
TEST(Cancellation, EndsAReadThatWaitsForAReply) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  CancelToken token;
  cancelOnSignal(SIGALRM, token);
  itimerval timer{};
  timer.it_value.tv_usec = 100000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  const auto start = std::chrono::steady_clock::now();
  char byte;
  EXPECT_THROW(RawSocketUtils::readSome(fds[0], &byte, 1, &token), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));  // not the poll's 1 s

  EXPECT_TRUE(cancelRequested(&token));
  EXPECT_FALSE(cancelRequested(nullptr));
  ASSERT_EQ(write(fds[1], "x", 1), 1);  // a read without the token is not cut short
  EXPECT_EQ(RawSocketUtils::readSome(fds[0], &byte, 1), 1u);
  setSignalAction(SIGALRM, SIG_DFL);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace kor

namespace kor {
namespace {

// A token called off from another thread cuts a pause short at once; one already called off
// never waits; a pause without a token runs its course.
TEST(Cancellation, AnotherThreadCutsAPauseShort) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  CancelToken token;
  const auto start = Clock::now();
  std::thread caller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    token.cancel();
  });
  EXPECT_TRUE(pauseUnlessCancelled(&token, milliseconds(10000)));
  caller.join();
  EXPECT_LT(Clock::now() - start, milliseconds(900));
  EXPECT_EQ(token.reason(), CancelToken::kByCaller);
  token.cancel(SIGTERM);  // the first reason stays
  EXPECT_EQ(token.reason(), CancelToken::kByCaller);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(waitForFd(fds[0], POLLIN, &token, 10000), Readiness::kCancelled);
  EXPECT_EQ(waitForFd(fds[0], POLLIN, nullptr, 0), Readiness::kTimedOut);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(waitForFd(fds[0], POLLIN, nullptr, 10000), Readiness::kReady);
  close(fds[0]);
  close(fds[1]);
  const auto before = Clock::now();
  EXPECT_FALSE(pauseUnlessCancelled(nullptr, milliseconds(30)));
  EXPECT_GE(Clock::now() - before, milliseconds(30));
}

}  // namespace
}  // namespace kor
