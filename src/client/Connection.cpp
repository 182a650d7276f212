/*
 * Connects to a session daemon's Unix socket, refuses any listener whose peer uid is not this
 * process's effective uid, and runs one framed request and reply per connection. sendRequest opens
 * and checks the connection and writes the header and then the payload. receiveReply reads a
 * size-checked header, streams the payload into a sink and closes the fd; streamExchange and
 * controlExchange chain the two. A per-thread deadline, set by setExchangeDeadline or narrowed for
 * a scope by ExchangesWithin, bounds both the sends and the reads. Every failure comes back as an
 * Error value built from errno, the cancel token and that deadline.
 */
#include "client/Connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "base/ErrorText.h"
#include "base/FdIo.h"
#include "base/Paths.h"
#include "base/PeerCredentials.h"
#include "base/RawSocketUtils.h"
#include "base/SocketAddress.h"
#include "text/DisplayText.h"

namespace kor {

namespace {
// All bits set in uid_t; foreignDaemonText reports this value as a peer whose user could not be
// told.
constexpr uid_t kUnknownPeer = static_cast<uid_t>(-1);
// Each thread has its own deadline, and max() means none, so exchanges on other threads are not
// bounded by it.
thread_local ExchangeClock::time_point tExchangeDeadline = ExchangeClock::time_point::max();

// Sends it all by the exchange deadline; false otherwise, errno set (ETIMEDOUT: the deadline
// came; 0: a closed socket).
bool sendByDeadline(int fd, const char* data, size_t length) {
  // With no deadline, a plain blocking full write is enough.
  if (tExchangeDeadline == ExchangeClock::time_point::max()) return writeFully(fd, data, length);
  for (size_t done = 0; done < length;) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT makes a full
    // buffer return EAGAIN, so the wait below stays bounded by the deadline.
    const ssize_t n = send(fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      errno = 0;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(tExchangeDeadline - ExchangeClock::now()).count();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    struct pollfd writable = {fd, POLLOUT, 0};
    // The wait is rounded up to whole milliseconds so a short remainder does not spin with a zero
    // timeout, and capped at one second. For example, 1500 µs left gives (1500+999)/1000 = 2 ms.
    // The poll result is not checked, because the loop simply tries send again.
    poll(&writable, 1, static_cast<int>(std::min<long long>((left + 999) / 1000, 1000)));
  }
  return true;
}

// Used after a failed read to tell a missed deadline from a broken connection.
bool pastExchangeDeadline() { return ExchangeClock::now() >= tExchangeDeadline; }
}  // namespace

void setExchangeDeadline(ExchangeClock::time_point deadline) { tExchangeDeadline = deadline; }

// The new deadline is the nearer of the outer one and now+within, so a nested scope can only
// shorten it. duration::max() is skipped because now+max would overflow.
ExchangesWithin::ExchangesWithin(ExchangeClock::duration within) : before_(tExchangeDeadline) {
  if (within != ExchangeClock::duration::max()) tExchangeDeadline = std::min(before_, ExchangeClock::now() + within);
}

// Restores the outer deadline, so nested scopes unwind level by level.
ExchangesWithin::~ExchangesWithin() { tExchangeDeadline = before_; }

int connectSocketPath(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_un address;
  if (!makeSocketAddress(path, address)) {
    close(fd);
    errno = ENAMETOOLONG;  // so the caller names the real reason
    return -1;
  }
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    // Saved because close may overwrite errno.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// A name as the listing shows it (a socket whose name is no UTF-8, or holds a backslash or a
// control character, is shown with escapes) addresses that socket, unless the name as typed
// names one itself.
Endpoint resolveEndpoint(const std::string& name) {
  const std::string path = resolveSocketPath(name);
  std::string raw;
  struct stat st;
  // The escaped form is tried only when the name as typed has no file and decodes to a different
  // string. lstat makes a dangling symlink count as existing.
  if (lstat(path.c_str(), &st) != 0 && rawTextOf(name, raw) && raw != name) {
    const std::string shown = resolveSocketPath(raw);
    if (lstat(shown.c_str(), &st) == 0) return Endpoint{name, shown};
  }
  return Endpoint{name, path};
}

ControlConnection openControl(const Endpoint& endpoint) {
  ControlConnection connection;
  connection.path = endpoint.path;
  int fd = connectSocketPath(connection.path);
  if (fd < 0) {
    connection.error = errno;
    return connection;
  }
  // Starts as kUnknownPeer, which foreignDaemonText reports as an unknown user.
  uid_t uid = kUnknownPeer;
  // A failed uid query is refused just like a uid mismatch, and the fd is closed before any byte
  // is written.
  if (!peerUid(fd, uid) || uid != geteuid()) {
    close(fd);
    connection.foreign = true;
    connection.peerUid = uid;
    connection.error = EPERM;
    return connection;
  }
  connection.fd = fd;
  return connection;
}

std::string foreignDaemonText(const ControlConnection& connection) {
  if (connection.peerUid == kUnknownPeer) return "cannot tell which user runs the daemon at " + connection.path;
  return "the daemon at " + connection.path + " runs as uid " + std::to_string(connection.peerUid) +
         ", not as uid " + std::to_string(geteuid());
}

bool acceptsConnections(const Endpoint& endpoint) {
  ControlConnection connection = openControl(endpoint);
  if (connection.fd < 0) {
    // Copies the saved error back, because errno may have changed since the failed step inside
    // openControl.
    errno = connection.error;
    return false;
  }
  close(connection.fd);
  return true;
}

namespace {

// Reads one reply header; false when no whole header arrived.
bool readReplyHeader(int fd, FrameHeader& frame, const CancelToken* cancel = nullptr) {
  char header[kFrameHeaderSize];
  try {
    RawSocketUtils::readAll(fd, header, sizeof header, cancel, tExchangeDeadline);
  } catch (const std::runtime_error&) {
    // A runtime_error from readAll counts as no whole header. Other exception types propagate to
    // the caller.
    return false;
  }
  frame = decodeFrameHeader(header);
  // Checked before any payload buffer exists; an oversized length raises an exception instead of
  // returning false.
  if (frame.length > kMaxReplyLength) {
    throw std::runtime_error("reply of " + std::to_string(frame.length) + " bytes exceeds the limit of " +
                             std::to_string(kMaxReplyLength) + " bytes");
  }
  return true;
}

// Hands the payload to sink piece by piece as it arrives, through a buffer of this exchange's
// own no larger than a piece, so a bogus length costs nothing until the bytes are really there;
// false when the sink stopped it.
bool readPayload(int fd, uint32_t length, const PayloadSink& sink, const CancelToken* cancel = nullptr) {
  constexpr size_t kPiece = 128 * 1024;
  if (length == 0) return true;
  // The buffer is min(length, 128 KiB). A 10-byte reply allocates 10 bytes, and a claimed 4 GiB
  // reply allocates 128 KiB.
  const std::unique_ptr<char[]> buffer(new char[std::min<size_t>(length, kPiece)]);
  for (size_t remaining = length; remaining > 0;) {
    size_t got = RawSocketUtils::readSome(fd, buffer.get(), std::min(remaining, kPiece), cancel, tExchangeDeadline);
    remaining -= got;
    // The sink may get fewer bytes than a piece per call, depending on what readSome returned.
    if (!sink(buffer.get(), got)) return false;
  }
  return true;
}

PayloadSink appendTo(std::string& out) {
  // Cleared when the sink is made, not at its first call. The lambda keeps a reference, so out
  // must outlive the sink.
  out.clear();
  return [&out](const char* data, size_t length) {
    out.append(data, length);
    return true;
  };
}

}  // namespace

bool readControlReply(int fd, uint8_t& replyType, std::string& replyPayload) {
  FrameHeader frame;
  if (!readReplyHeader(fd, frame)) return false;
  replyType = frame.type;
  // The result is ignored because the appendTo sink never stops the read.
  readPayload(fd, frame.length, appendTo(replyPayload));
  return true;
}

namespace {

// Why nothing of ours answers at the endpoint.
Error unreachable(const Endpoint& endpoint, const ControlConnection& connection) {
  const std::string& name = endpoint.name;
  // Checked in order: a foreign daemon, then an ended-session reason, then the errno text of the
  // connect.
  if (connection.foreign)
    return makeError(ErrorKind::kForeign, "refusing session '" + name + "': " + foreignDaemonText(connection), name);
  const std::string reason = readGoneReason(name);
  if (!reason.empty()) return makeError(ErrorKind::kEnded, "session '" + name + "' ended: " + reason, name);
  return makeError(ErrorKind::kUnreachable,
                   "cannot reach session '" + name + "' (" + systemErrorText(connection.error) + ")", name);
}

Error ioError(const Endpoint& endpoint, const std::string& what) {
  return makeError(ErrorKind::kIo, "io error talking to '" + endpoint.name + "': " + what, endpoint.name);
}

Error noAnswerInTime(const Endpoint& endpoint) {
  return makeError(ErrorKind::kNotAnswering,
                   "no answer from session '" + endpoint.name + "' within the time limit (its daemon is stopped or "
                   "does not answer)",
                   endpoint.name);
}

}  // namespace

Error sendRequest(const Endpoint& endpoint, uint8_t requestType, const std::string& payload, int& fd) {
  // Reset first so fd is -1 on every failure return.
  fd = -1;
  const ControlConnection connection = openControl(endpoint);
  if (connection.fd < 0) return unreachable(endpoint, connection);
  try {
    // Checked before the cast, which would otherwise silently truncate the length.
    if (payload.size() > 0xFFFFFFFFull) {
      throw std::runtime_error("request of " + std::to_string(payload.size()) +
                               " bytes does not fit the 32-bit length field");
    }
    std::string header = encodeFrameHeader(requestType, static_cast<uint32_t>(payload.size()));
    if (!sendByDeadline(connection.fd, header.data(), header.size()) ||
        (!payload.empty() && !sendByDeadline(connection.fd, payload.data(), payload.size()))) {
      if (errno == ETIMEDOUT) {  // the exchange deadline came
        close(connection.fd);
        return noAnswerInTime(endpoint);
      }
      // A daemon that refuses a request may answer and close before it is all written: its
      // answer is still there to read.
      const int error = errno;
      char first;
      // If one reply byte is already waiting, the write failure is passed over and fd is returned,
      // so receiveReply reads the refusal. Otherwise the saved errno goes to writeFailed.
      if (recv(connection.fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) != 1) RawSocketUtils::writeFailed(error);
    }
  } catch (const std::exception& error) {
    // Any exception after connecting closes the fd, so the caller never gets it.
    close(connection.fd);
    return ioError(endpoint, error.what());
  }
  fd = connection.fd;
  return Error{};
}

Error receiveReply(const Endpoint& endpoint, int fd, uint8_t& replyType, const PayloadSink& sink,
                   const CancelToken* cancel) {
  const std::string& name = endpoint.name;
  bool received = false;
  bool stopped = false;
  std::string errorText;
  try {
    FrameHeader frame;
    received = readReplyHeader(fd, frame, cancel);
    if (received) {
      replyType = frame.type;
      // An error reply's text is read whole, to be shown; any other payload goes to the sink.
      stopped = !readPayload(fd, frame.length, frame.type == kErrorReply ? appendTo(errorText) : sink, cancel);
    }
  } catch (const std::exception& error) {
    // Failure causes are checked in order: cancel first, then the deadline, then a plain I/O
    // error.
    close(fd);
    if (cancelRequested(cancel)) return makeError(ErrorKind::kCancelled, "cancelled", name);
    if (pastExchangeDeadline()) return noAnswerInTime(endpoint);
    return ioError(endpoint, error.what());
  }
  close(fd);
  // Empty text: errorLines shows nothing for kStopped.
  if (stopped) return makeError(ErrorKind::kStopped, "", name);
  if (!received) {
    if (cancelRequested(cancel)) return makeError(ErrorKind::kCancelled, "cancelled", name);
    if (pastExchangeDeadline()) return noAnswerInTime(endpoint);
    return makeError(ErrorKind::kNoResponse, "no response from '" + name + "'", name);
  }
  // c_str() cuts the daemon's text at its first NUL byte, so "bad\0junk" becomes "bad".
  if (replyType == kErrorReply) return makeError(ErrorKind::kRefused, std::string(errorText.c_str()), name);
  return Error{};
}

Error streamExchange(const Endpoint& endpoint, uint8_t requestType, const std::string& payload, uint8_t& replyType,
                     const PayloadSink& sink, const CancelToken* cancel) {
  int fd = -1;
  Error error = sendRequest(endpoint, requestType, payload, fd);
  if (!error.ok()) return error;
  // receiveReply takes ownership of the fd that sendRequest opened and closes it.
  return receiveReply(endpoint, fd, replyType, sink, cancel);
}

Error controlExchange(const Endpoint& endpoint, uint8_t requestType, const std::string& payload, uint8_t& replyType,
                      std::string& replyPayload, const CancelToken* cancel) {
  // appendTo runs before streamExchange, so replyPayload is emptied even when the connection
  // fails.
  return streamExchange(endpoint, requestType, payload, replyType, appendTo(replyPayload), cancel);
}

}  // namespace kor
