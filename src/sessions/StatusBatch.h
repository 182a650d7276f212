#pragma once
// The status records of many sessions at once, for the listing: the exchanges overlap (many
// connections open together, one poll over all of them), so a thousand sessions take about
// as long as the slowest of them, and a daemon that does not answer costs the time limit once,
// not once per session.
#include <chrono>
#include <string>
#include <vector>

#include "client/Connection.h"
#include "client/SessionStatus.h"

namespace kor {

struct StatusAnswer {
  bool answered = false;   // a status reply came
  SessionStatus status;    // its record
  bool reached = false;    // a daemon of ours accepted the connection
  int connectError = 0;    // why not (errno), when it did not
  bool foreign = false;    // another user's daemon listens there
  std::string errorReply;  // the text of an error reply
  std::string ioError;     // what went wrong after connecting ("" when nothing did)
};

// One status exchange per endpoint, at most `parallel` at a time, all done by `limit` (a
// daemon that has not answered by then is left as not answered, with ioError saying so).
std::vector<StatusAnswer> fetchStatuses(const std::vector<Endpoint>& endpoints, std::chrono::milliseconds limit,
                                        size_t parallel = 128);

// What a failed exchange says about it (as a single exchange would), without the program's
// prefix: "" when it answered.
std::string statusFailureText(const Endpoint& endpoint, const StatusAnswer& answer);

}  // namespace kor
