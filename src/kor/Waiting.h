#pragma once
// Requests that wait in the daemon: waiting reads, parked until their read has something to
// say; quiet waits, parked until the output has been quiet long enough (or the shell is at its
// prompt); and reads whose replies wait their turn for room among the replies that clients
// have not taken yet (first come, first served), so concurrent readers are served in order
// rather than refused.
#include "kor/Session.h"

namespace kor {

// A read (output or exchange; waitMs 0 for a plain one): answered now, or parked until its
// read has something to say, or queued until there is room for its reply.
void serveRead(Session& session, Client& client, const WaitRead& read);
// A quiet wait (kWaitQuiet): answered now when ready, else parked.
void serveWaitQuiet(Session& session, Client& client);

// Answers the parked requests whose moment has come, or whose wait is over; with `all`, every
// one of them (the session ends).
void answerWaiters(Session& session, bool all);

// When the loop must look at the client again: for a quiet wait, also the moment its quiet
// period would be complete.
Clock::time_point waiterDue(const Session& session, const Client& client);

}  // namespace kor
