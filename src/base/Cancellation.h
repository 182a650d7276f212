#pragma once
// Work done for a caller who may call it off (a tool call of `korctl mcp`, told by a signal)
// is handed a token: the caller sets it, and the work notices between its steps and while it
// waits for a reply, and ends cleanly (a run interrupts the command it typed). Work handed no
// token is never cancelled.
#include <signal.h>

namespace kor {

struct CancelToken {
  volatile sig_atomic_t requested = 0;  // non-zero once called off: the signal's number when a signal did
};

inline bool cancelRequested(const CancelToken* token) { return token != nullptr && token->requested != 0; }

// From now on sig sets token (one token per signal). The handler is installed without
// SA_RESTART, so a pause or a wait in progress returns early and the work notices at once.
void cancelOnSignal(int sig, CancelToken& token);

}  // namespace kor
