#pragma once
// What happens in the session, as the timeline (for `korctl record`) and the audit log keep
// it: each piece of output as it is read, each resize, each input with the client that typed
// it, markers. The serve loop calls these where the things happen.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kor/Session.h"

namespace kor {

// Output read at `at`, starting at output cursor `cursor`, in one or two pieces.
void recordOutput(Session& session, int64_t cursor, const BytePiece* pieces, size_t count, Clock::time_point at);
// The terminal took its current size.
void recordResize(Session& session);
// Input taken from a client: source names it ("" when the request did not say), pid is the
// client's process (0 unknown); a secret's bytes are never passed here.
void recordInput(Session& session, const std::string& source, long pid, const std::string& bytes, bool hidden);
void recordMarker(Session& session, const std::string& text);

// The audit log, from the serve loop: written when its moment has come; when the loop must
// wake for it; closed, with what the session ended with, when the daemon stops.
void keepAuditLog(Session& session);
Clock::time_point auditDue(const Session& session);
void closeAuditLog(Session& session, const std::string& reason);


}  // namespace kor
