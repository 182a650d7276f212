/*
 * Fetches status records from many session daemons over Unix sockets, all within one deadline.
 * fetchStatuses keeps a queue of endpoint indexes and starts up to parallel non-blocking exchanges
 * with startExchange. It waits on all of them with a single poll and feeds readable sockets to
 * takeReply until each reply frame is complete. Connections refused for a full backlog go to a
 * separate queue and are retried after a short pause. Answers are filled in place in a vector
 * indexed like the endpoints, and statusFailureText turns an unanswered one into a message.
 */
#include "sessions/StatusBatch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "base/FdIo.h"
#include "base/Paths.h"
#include "base/PeerCredentials.h"
#include "base/SocketAddress.h"
#include "base/Wire.h"

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;

// A status record is a few hundred bytes; a reply claiming more than this is broken.
constexpr uint32_t kMaxStatusReply = 1024 * 1024;
// A full listening backlog refuses a connection for now: it is tried again after this.
constexpr auto kBacklogRetry = std::chrono::milliseconds(10);

// Ties an open socket to the index of its endpoint and answer, buffering bytes until a whole frame
// has arrived.
struct Exchange {
  size_t index = 0;
  int fd = -1;
  std::string reply;  // header and payload as they come
};

// Connects without waiting and sends the request: the exchange, or -1 with the answer filled
// in (or with again set for a full backlog).
int startExchange(const Endpoint& endpoint, StatusAnswer& answer, bool& again) {
  again = false;
  struct sockaddr_un address;
  if (!makeSocketAddress(endpoint.path, address)) {
    // The socket path does not fit in sockaddr_un.
    answer.connectError = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    answer.connectError = errno;
    return -1;
  }
  setNonBlockingAndCloseOnExec(fd);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    // These errors start a fresh connection later rather than being waited on, so the descriptor
    // is closed either way.
    if (error == EAGAIN || error == EINPROGRESS || error == EINTR) {
      again = true;
    } else {
      answer.connectError = error;
    }
    return -1;
  }
  uid_t uid = static_cast<uid_t>(-1);
  // The peer must run as the effective uid, so another user's daemon is marked foreign with EPERM
  // and is sent nothing.
  if (!peerUid(fd, uid) || uid != geteuid()) {
    close(fd);
    answer.foreign = true;
    answer.connectError = EPERM;
    return -1;
  }
  answer.reached = true;
  // The request is a bare kStatus frame header with no payload; anything short of one complete
  // write counts as failure.
  const std::string request = encodeFrameHeader(kStatus, 0);
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    answer.ioError = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Takes what arrived; true once the exchange is over (answered or failed).
bool takeReply(Exchange& exchange, StatusAnswer& answer) {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(exchange.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got < 0) {
      answer.ioError = std::strerror(errno);
      return true;
    }
    if (got == 0) {
      // An end of stream before any byte leaves ioError empty, so statusFailureText reports "no
      // response"; a partial reply is reported as cut short.
      answer.ioError = exchange.reply.empty() ? "" : "the reply was cut short";
      return true;
    }
    exchange.reply.append(buffer, static_cast<size_t>(got));
    // The frame length is decoded only once the whole header is in, and reading goes on until
    // header plus payload are buffered.
    if (exchange.reply.size() < kFrameHeaderSize) continue;
    const FrameHeader frame = decodeFrameHeader(exchange.reply.data());
    if (frame.length > kMaxStatusReply) {
      answer.ioError = "reply of " + std::to_string(frame.length) + " bytes is too large for a status record";
      return true;
    }
    if (exchange.reply.size() < kFrameHeaderSize + frame.length) continue;
    const std::string payload = exchange.reply.substr(kFrameHeaderSize, frame.length);
    // An error frame keeps its payload as text; any other type is decoded as a status record, and
    // bytes past the frame are ignored.
    if (frame.type == kErrorReply) {
      answer.errorReply = payload;
    } else {
      answer.answered = true;
      answer.status = decodeStatusRecord(payload);
    }
    return true;
  }
}

}  // namespace

std::vector<StatusAnswer> fetchStatuses(const std::vector<Endpoint>& endpoints, std::chrono::milliseconds limit,
                                        size_t parallel) {
  // Answers are written by index, so their order matches endpoints whatever order the daemons
  // reply in.
  std::vector<StatusAnswer> answers(endpoints.size());
  const auto deadline = Clock::now() + limit;
  std::deque<size_t> waiting;
  for (size_t i = 0; i < endpoints.size(); ++i) waiting.push_back(i);
  std::deque<size_t> backlogged;
  std::vector<Exchange> active;
  // A parallel of 0 would never start an exchange, so it is raised to 1.
  parallel = std::max<size_t>(parallel, 1);
  Clock::time_point retryAt = Clock::now();

  // The loop ends when every queue is empty or the deadline passes; whatever is left is marked
  // late below.
  while ((!waiting.empty() || !backlogged.empty() || !active.empty()) && Clock::now() < deadline) {
    if (!backlogged.empty() && Clock::now() >= retryAt) {
      // Backlogged indexes go to the front of waiting, so they start before endpoints not yet
      // tried.
      waiting.insert(waiting.begin(), backlogged.begin(), backlogged.end());
      backlogged.clear();
    }
    while (active.size() < parallel && !waiting.empty()) {
      const size_t index = waiting.front();
      waiting.pop_front();
      bool again = false;
      const int fd = startExchange(endpoints[index], answers[index], again);
      if (fd >= 0) active.push_back(Exchange{index, fd, ""});
      if (again) {
        // Only the first index of a batch sets the retry time, so the whole batch retries together
        // 10 ms after the first refusal.
        if (backlogged.empty()) retryAt = Clock::now() + kBacklogRetry;
        backlogged.push_back(index);
      }
    }
    // Nothing active means the loop above drained waiting, so with no backlog the loop condition
    // now ends it.
    if (active.empty() && backlogged.empty()) continue;
    std::vector<struct pollfd> fds;
    for (const Exchange& exchange : active) fds.push_back({exchange.fd, POLLIN, 0});
    auto wake = deadline;
    if (!backlogged.empty() && retryAt < wake) wake = retryAt;
    // The cast truncates, so one millisecond is added to keep poll from waking just short of the
    // deadline and spinning: 2.9 ms left gives 3.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count() + 1;
    // With no active exchanges poll only sleeps until the retry time; any poll error but EINTR
    // leaves the remaining exchanges to be marked late.
    if (poll(fds.data(), fds.size(), static_cast<int>(std::max(0LL, ms))) < 0 && errno != EINTR) break;
    std::vector<Exchange> still;
    for (size_t i = 0; i < active.size(); ++i) {
      Exchange& exchange = active[i];
      // fds and active share indexes; any revents, POLLHUP or POLLERR included, leads to a read
      // that reports the end of stream or the error.
      if (fds[i].revents && takeReply(exchange, answers[exchange.index])) {
        close(exchange.fd);
        continue;
      }
      still.push_back(std::move(exchange));
    }
    active.swap(still);
  }
  // The limit is shown in whole seconds: 5000 ms reads "no answer within 5s", and anything under
  // 1000 ms reads 0s.
  const std::string late = "no answer within " + std::to_string(limit.count() / 1000) + "s";
  for (Exchange& exchange : active) {
    close(exchange.fd);
    answers[exchange.index].ioError = late;
  }
  for (size_t index : waiting) answers[index].ioError = late;
  for (size_t index : backlogged) answers[index].ioError = late;
  return answers;
}

// Checks run from the most specific cause to the least: error reply, failure after connecting,
// reached but silent, foreign owner. Only a connect that failed outright consults readGoneReason.
std::string statusFailureText(const Endpoint& endpoint, const StatusAnswer& answer) {
  const std::string& name = endpoint.name;
  if (answer.answered) return "";
  if (!answer.errorReply.empty()) return answer.errorReply;
  if (!answer.ioError.empty()) return "no answer from session '" + name + "': " + answer.ioError;
  if (answer.reached) return "no response from '" + name + "'";
  if (answer.foreign) return "refusing session '" + name + "': the daemon at " + endpoint.path +
                             " does not run as uid " + std::to_string(geteuid());
  const std::string reason = readGoneReason(name);
  if (!reason.empty()) return "session '" + name + "' ended: " + reason;
  return "cannot reach session '" + name + "' (" + std::strerror(answer.connectError) + ")";
}

}  // namespace kor
