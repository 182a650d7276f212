#pragma once
// The connection to a session's daemon: addressing, the check of who listens, and one framed
// request/reply exchange per connection. Failures come back as error values; nothing prints.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/Cancellation.h"
#include "base/Wire.h"
#include "client/Error.h"

namespace kor {

// A session as addressed: the name shown in messages and the socket to connect to.
struct Endpoint {
  std::string name;
  std::string path;
};
// NAME as typed, resolved once: an existing socket file is used as is, anything else is a
// session name (raises when there is no home directory to find its socket in).
Endpoint resolveEndpoint(const std::string& name);

// What connecting to a session's socket found. Only a daemon that runs as this user is
// talked to: another user's listener at the path (a shared directory, a planted socket) is
// refused before a single byte is sent.
struct ControlConnection {
  int fd = -1;           // connected to a daemon of this user, or -1
  int error = 0;         // why not (errno of the failed step; EPERM for another user's daemon)
  bool foreign = false;  // a daemon of another user answered
  uid_t peerUid = 0;     // that user
  std::string path;      // the socket path connected to
};
ControlConnection openControl(const Endpoint& endpoint);
// "the daemon at PATH runs as uid N, not as uid M" for a foreign connection.
std::string foreignDaemonText(const ControlConnection& connection);

// The bare connection to a socket path, with no check of who listens.
int connectSocketPath(const std::string& path);
// Whether a daemon of this user accepts connections on the session's socket (closed again at
// once, nothing sent); when not, errno says why.
bool acceptsConnections(const Endpoint& endpoint);

// The time by which every exchange this thread makes must be done, so that a command's time
// limit covers its exchanges with a daemon that has stopped answering (kill -STOP, a machine
// out of memory): a request not sent or a reply not in by then fails the exchange with
// kNotAnswering. None until set (ExchangeClock::time_point::max()).
using ExchangeClock = std::chrono::steady_clock;
void setExchangeDeadline(ExchangeClock::time_point deadline);
// For one scope, exchanges must be done within `within` (or by the deadline before, if nearer;
// duration::max() sets none of its own); the deadline before comes back at the end of the scope.
class ExchangesWithin {
 public:
  explicit ExchangesWithin(ExchangeClock::duration within);
  ~ExchangesWithin();
  ExchangesWithin(const ExchangesWithin&) = delete;
  ExchangesWithin& operator=(const ExchangesWithin&) = delete;

 private:
  ExchangeClock::time_point before_;
};

// Takes the payload of a success reply piece by piece as it arrives; returning false stops the
// exchange (kStopped: the receiver knows why).
using PayloadSink = std::function<bool(const char* data, size_t length)>;

// The two halves of an exchange, for callers that wait on something else meanwhile: connect
// and send the request (fd set on success), then read the reply into sink and close. An error
// reply is read whole, its text the error's. A wait for the reply ends early when cancel is set.
Error sendRequest(const Endpoint& endpoint, uint8_t requestType, const std::string& payload, int& fd);
Error receiveReply(const Endpoint& endpoint, int fd, uint8_t& replyType, const PayloadSink& sink,
                   const CancelToken* cancel = nullptr);
// One exchange on a fresh connection, its reply payload streamed into sink.
Error streamExchange(const Endpoint& endpoint, uint8_t requestType, const std::string& payload, uint8_t& replyType,
                     const PayloadSink& sink, const CancelToken* cancel = nullptr);
// One exchange on a fresh connection, its reply payload whole.
Error controlExchange(const Endpoint& endpoint, uint8_t requestType, const std::string& payload, uint8_t& replyType,
                      std::string& replyPayload, const CancelToken* cancel = nullptr);

// Reads one reply frame: false when no whole header arrived; raises when the payload fails.
bool readControlReply(int fd, uint8_t& replyType, std::string& replyPayload);

}  // namespace kor
