#pragma once
// Serving a complete request. A new request type is its payload rule in Requests.cpp (so the
// request reader can refuse a bad header early) and one case in handleRequest.
#include "client/SessionStatus.h"
#include "kor/Session.h"

namespace kor {

// Serves the client's complete request against the session and queues the reply.
void handleRequest(Session& session, Client& client);

// Takes input for the terminal as an input request does (output it has produced is read first,
// so it counts as before the input; the timeline and audit log note it with its source); the
// head it was taken at, or -1 when it was refused (the error reply is queued).
long long takeInput(Session& session, Client& client, std::string bytes, bool hidden, const std::string& source = "");

// The status record's fields as they stand.
SessionStatus statusOf(const Session& session);

}  // namespace kor
