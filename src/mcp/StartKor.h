#pragma once
// session_open starts kor as `korctl open` does, but as a child it waits for: kor puts the
// session into the background and exits, 0 once the session is ready.
#include "mcp/CallMessages.h"
#include "sessions/Open.h"

namespace kor {
namespace mcp {

// Runs kor for decision and waits for it; true when it exited 0. kor's own words (its
// standard output and error) go to messages as they are; a kor that cannot be started is
// reported there as `open` reports it.
bool startKor(const OpenDecision& decision, CallMessages& messages);

}  // namespace mcp
}  // namespace kor
