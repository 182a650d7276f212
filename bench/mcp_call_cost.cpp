// What a tool call of `korctl mcp` costs run in a child process (as the server runs each one)
// against run on a thread of the server, on one live session: session_info called N times each
// way, and the time from a cancel to the end of a quiet wait parked in the daemon (by SIGTERM to
// the child, by the token from another thread). bench/mcp_calls.py starts it on a session.
//
// usage: mcp_call_bench NAME [CALLS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/Cancellation.h"
#include "base/FdIo.h"
#include "client/Session.h"
#include "mcp/McpTools.h"

using namespace kor;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The call's outcome as the server carries it back: one JSON object written to a pipe.
void runAndSend(const mcp::Tool& tool, const mcp::Json& arguments, int fd) {
  const mcp::ToolOutcome outcome = tool.call(arguments);
  const std::string text = mcp::Json{{"isError", outcome.isError}, {"structured", outcome.structured}}.dump();
  writeFully(fd, text.data(), text.size());
  close(fd);
}

std::string readToEnd(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;)
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// One call on a thread of this process.
std::string onThread(const mcp::Tool& tool, const mcp::Json& arguments) {
  int ends[2];
  if (pipe(ends) != 0) std::exit(1);
  std::thread call(runAndSend, std::cref(tool), std::cref(arguments), ends[1]);
  std::string result = readToEnd(ends[0]);
  call.join();
  return result;
}

// One call in a child process.
std::string inChild(const mcp::Tool& tool, const mcp::Json& arguments) {
  int ends[2];
  if (pipe(ends) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    runAndSend(tool, arguments, ends[1]);
    _exit(0);
  }
  close(ends[1]);
  std::string result = readToEnd(ends[0]);
  waitpid(pid, nullptr, 0);
  return result;
}

// A quiet wait that asks for a minute of quiet: parked in the daemon until a cancel ends it.
void parkedWait(SocketSession& session, const CancelToken* cancel) {
  WaitQuiet request;
  request.quietMs = 60000;
  request.waitMs = 60000;
  QuietAnswer answer;
  (void)session.waitQuiet(request, answer, cancel);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mcp_call_bench NAME [CALLS]\n");
    return 2;
  }
  const int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  const mcp::Tool& info = *mcp::findTool("session_info");
  const mcp::Json arguments = {{"name", argv[1]}};
  if (onThread(info, arguments).find("\"isError\":false") == std::string::npos) {
    std::fprintf(stderr, "mcp_call_bench: session_info on '%s' failed\n", argv[1]);
    return 1;
  }

  // Alternately, so both ways meet the same load.
  double threadMs = 0, childMs = 0;
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    onThread(info, arguments);
    threadMs += msSince(start);
    start = Clock::now();
    inChild(info, arguments);
    childMs += msSince(start);
  }

  SocketSession session = SocketSession::named(argv[1]);
  SessionStatus status;
  (void)session.status(status);  // learns that the daemon serves quiet waits
  constexpr int kCancels = 20;
  std::vector<double> threadCancels, childCancels;
  for (int i = 0; i < kCancels; ++i) {
    CancelToken token;
    std::thread waiter(parkedWait, std::ref(session), &token);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = Clock::now();
    token.cancel();
    waiter.join();
    threadCancels.push_back(msSince(start));

    const pid_t pid = fork();
    if (pid == 0) {
      CancelToken signalled;
      cancelOnSignal(SIGTERM, signalled);
      parkedWait(session, &signalled);
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    start = Clock::now();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    childCancels.push_back(msSince(start));
  }

  std::printf("session_info x%d: on a thread %.3f ms a call, in a child process %.3f ms a call (ratio %.2f); "
              "cancel of a parked wait, median of %d: thread %.3f ms, child (SIGTERM to its end) %.3f ms\n",
              calls, threadMs / calls, childMs / calls, childMs / threadMs, kCancels, median(threadCancels),
              median(childCancels));
  return 0;
}
