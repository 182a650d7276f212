// The control client against in-process peers that misbehave.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include "base/FdIo.h"
#include "base/RawSocketUtils.h"
#include "client/Connection.h"

using namespace kor;

namespace {

// The lines a front end shows for an error, each as "korctl: TEXT".
std::string shown(const Error& error) {
  std::string text;
  for (const MessageLine& line : errorLines(error)) text += "korctl: " + line.text + "\n";
  return text;
}

}  // namespace

namespace {

struct Listener {
  std::string dir;
  std::string path;
  int fd = -1;
  Listener() {
    char pattern[] = "/tmp/kcXXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/s.sock";
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    listen(fd, 4);
  }
  ~Listener() {
    close(fd);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

}  // namespace

// A failed exchange prints nothing: it says what went wrong in its error value.
TEST(ControlClient, FailurePrintsNothing) {
  testing::internal::CaptureStderr();
  uint8_t type = 0;
  std::string reply;
  const Error error = controlExchange(Endpoint{"s", "/tmp/no/such/dir/x.sock"}, kStatus, "", type, reply);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(error.kind, ErrorKind::kUnreachable);
  EXPECT_EQ(shown(error), "korctl: cannot reach session 's' (No such file or directory)\n");
}

TEST(ControlClient, PathTooLongNamesTheReason) {
  std::string path = "/tmp/" + std::string(200, 'x') + ".sock";
  errno = 0;
  EXPECT_EQ(connectSocketPath(path), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// Sends 8 MiB of input to a peer that handles the connection with peer and closes it; the
// exchange must fail, and what it logged and would show is returned.
std::string failedLargeInput(void (*peer)(int connection)) {
  Listener listener;
  std::thread daemon([&] {
    int connection = accept(listener.fd, nullptr, nullptr);
    peer(connection);
    close(connection);
  });
  testing::internal::CaptureStderr();
  uint8_t type = 0;
  std::string reply;
  const Error error = controlExchange(Endpoint{"s", listener.path}, kInput, std::string(8 << 20, 'a'), type, reply);
  std::string err = testing::internal::GetCapturedStderr();
  daemon.join();
  EXPECT_FALSE(error.ok());
  return err + shown(error);
}

// A daemon that refuses a request answers and closes before reading it; its answer, not a
// write error, is what the user sees.
TEST(ControlClient, AnswerBeforeTheRequestIsWrittenIsTheReply) {
  std::string err = failedLargeInput([](int connection) {
    const char refusal[] = "\x41\0\0\0\4" "busy";
    (void)!write(connection, refusal, sizeof refusal - 1);
  });
  EXPECT_EQ(err, "korctl: busy\n");
}

// A peer that closes without reading a large request: the write fails with a diagnostic record
// and the io-error and no-response lines, instead of the process dying of SIGPIPE.
TEST(ControlClient, BrokenPipeIsAnIoError) {
  std::string err = failedLargeInput([](int connection) {
    char header[5];
    (void)!read(connection, header, sizeof header);
  });
  EXPECT_NE(err.find("Stack Trace: \n[0] "), std::string::npos) << err;
  EXPECT_NE(err.find("Cannot write to raw socket: "), std::string::npos) << err;
  EXPECT_NE(err.find("korctl: io error talking to 's': Cannot write to raw socket\n"
                     "korctl: no response from 's'\n"),
            std::string::npos)
      << err;
}

namespace {

// Serves one connection: reads the request frame, then sends `reply` and closes.
std::thread serveOnce(Listener& listener, std::string reply) {
  return std::thread([&listener, reply] {
    int conn = accept(listener.fd, nullptr, nullptr);
    char request[13];  // all of it: unread bytes would make the close a reset
    for (size_t got = 0; got < sizeof request;) {
      ssize_t n = read(conn, request + got, sizeof request - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    (void)!send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);  // the client may stop reading
    close(conn);
  });
}

struct Streamed {
  bool ok = false;
  std::string bytes;
  size_t pieces = 0;
  Error error;
  std::string err;
};

Streamed stream(Listener& listener, const std::string& reply, size_t stopAfter = 0) {
  std::thread peer = serveOnce(listener, reply);
  Streamed got;
  testing::internal::CaptureStderr();
  uint8_t type = 0;
  got.error = streamExchange(
      Endpoint{"s", listener.path}, kReadOutput, "12345678", type,
      [&](const char* data, size_t length) {
        got.bytes.append(data, length);
        ++got.pieces;
        return stopAfter == 0 || got.bytes.size() < stopAfter;
      });
  got.ok = got.error.ok();
  got.err = testing::internal::GetCapturedStderr() + shown(got.error);
  peer.join();
  return got;
}

}  // namespace

// A payload larger than the receive buffer reaches the sink whole, in pieces; an error reply
// is the error's text, never handed to the sink; a reply cut short leaves what came in the sink
// and is an I/O error; a sink that stops ends the exchange without a message.
TEST(ControlClient, StreamedReplies) {
  Listener listener;
  const std::string big(1 << 20, 'z');
  Streamed whole = stream(listener, encodeFrameHeader(9, big.size()) + big);
  EXPECT_TRUE(whole.ok);
  EXPECT_EQ(whole.bytes, big);
  EXPECT_GT(whole.pieces, 1u);
  EXPECT_EQ(whole.err, "");

  Streamed error = stream(listener, encodeFrameHeader(kErrorReply, 4) + "bad!");
  EXPECT_FALSE(error.ok);
  EXPECT_EQ(error.bytes, "");
  EXPECT_EQ(error.error.kind, ErrorKind::kRefused);
  EXPECT_EQ(error.err, "korctl: bad!\n");

  Streamed cut = stream(listener, encodeFrameHeader(9, 100) + "only part");
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.bytes, "only part");
  EXPECT_EQ(cut.error.kind, ErrorKind::kIo);
  EXPECT_EQ(cut.err, "korctl: io error talking to 's': Socket has closed abruptly.\nkorctl: no response from 's'\n");

  Streamed stopped = stream(listener, encodeFrameHeader(9, big.size()) + big, 1);
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error.kind, ErrorKind::kStopped);
  EXPECT_EQ(stopped.err, "");
  EXPECT_LT(stopped.bytes.size(), big.size());
}

// A daemon that stops answering (kill -STOP: connections wait in its backlog, nothing is read)
// holds an exchange no longer than the deadline its thread set, whether the exchange waits for
// the reply or to send a request larger than the socket takes.
TEST(ControlClient, ExchangeDeadlineBoundsADaemonThatStoppedAnswering) {
  using std::chrono::milliseconds;
  Listener listener;
  for (const std::string& payload : {std::string(), std::string(8 << 20, 'x')}) {
    const auto start = ExchangeClock::now();
    setExchangeDeadline(start + milliseconds(300));
    uint8_t type = 0;
    std::string reply;
    const Error error = controlExchange(Endpoint{"s", listener.path}, kStatus, payload, type, reply);
    const auto spent = ExchangeClock::now() - start;
    setExchangeDeadline(ExchangeClock::time_point::max());
    EXPECT_EQ(error.kind, ErrorKind::kNotAnswering) << payload.size();
    EXPECT_EQ(shown(error),
              "korctl: no answer from session 's' within the time limit (its daemon is stopped or does not answer)\n");
    EXPECT_GE(spent, milliseconds(300));
    EXPECT_LT(spent, milliseconds(5000));
  }
}

// Two threads exchange with one daemon at once, each reply larger than one read's buffer: each
// gets its own reply whole (the client once read every reply through one buffer of the process).
TEST(ControlClient, ThreadsExchangeAtOnce) {
  Listener listener;
  constexpr int kEach = 20;
  constexpr size_t kReplySize = 300 * 1024;
  std::thread daemon([&] {
    std::vector<std::thread> served;
    for (int i = 0; i < 2 * kEach; ++i) {
      const int connection = accept(listener.fd, nullptr, nullptr);
      served.emplace_back([connection] {
        char header[kFrameHeaderSize];
        char byte = 0;
        RawSocketUtils::readAll(connection, header, sizeof header);
        RawSocketUtils::readAll(connection, &byte, 1);  // the request's payload: the byte to answer with
        const std::string reply = encodeFrameHeader(kStatus, kReplySize) + std::string(kReplySize, byte);
        EXPECT_TRUE(writeFully(connection, reply.data(), reply.size()));
        close(connection);
      });
    }
    for (std::thread& thread : served) thread.join();
  });
  auto exchanges = [&](char byte, int& whole) {
    for (int i = 0; i < kEach; ++i) {
      uint8_t type = 0;
      std::string reply;
      const Error error = controlExchange(Endpoint{"s", listener.path}, kStatus, std::string(1, byte), type, reply);
      whole += error.ok() && reply == std::string(kReplySize, byte);
    }
  };
  int wholeA = 0, wholeB = 0;
  std::thread a(exchanges, 'a', std::ref(wholeA)), b(exchanges, 'b', std::ref(wholeB));
  a.join();
  b.join();
  daemon.join();
  EXPECT_EQ(wholeA, kEach);
  EXPECT_EQ(wholeB, kEach);
}

// A cancel from another thread ends an exchange that waits for its reply (a waiting read
// parked in the daemon) at once, not at the end of a poll slice.
TEST(ControlClient, CancelFromAnotherThreadEndsTheWaitAtOnce) {
  Listener listener;
  int held = -1;
  std::thread daemon([&] { held = accept(listener.fd, nullptr, nullptr); });  // and never answers
  CancelToken token;
  const auto start = std::chrono::steady_clock::now();
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token.cancel();
  });
  uint8_t type = 0;
  std::string reply;
  const Error error = controlExchange(Endpoint{"s", listener.path}, kStatus, "", type, reply, &token);
  const auto spent = std::chrono::steady_clock::now() - start;
  caller.join();
  daemon.join();
  close(held);
  EXPECT_EQ(error.kind, ErrorKind::kCancelled);
  EXPECT_GE(spent, std::chrono::milliseconds(100));
  EXPECT_LT(spent, std::chrono::milliseconds(900));  // the waits once looked at the token every second
}
