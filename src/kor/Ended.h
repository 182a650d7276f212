#pragma once
// A session whose shell has ended keeps its record: the daemon stays, serving reads, the
// screen, the exchange record and its status (with why and when the shell ended), and refuses
// what would need the shell (input, resize) with the ended reason. It stops when it is killed,
// when `open` starts a new session under its name, or when its time (--linger) is up; its
// ended-reason file says why the shell ended in any case.
#include <chrono>
#include <string>

#include "kor/Session.h"

namespace kor {

// The longest a waiting read on an ended session waits before it is answered (with the ended
// flag set).
constexpr auto kEndedReadWait = std::chrono::milliseconds(200);

// Whether the session should stay as an ended record now that its shell has gone: lingering
// is on and the foreground has had its answer (a session that ends while it starts is
// reported to open as failed and does not stay). Without lingering, a session whose shell
// ended during a run stays a few seconds, so the run reads its command's end and status.
bool shouldLinger(const Session& session);
// The shell's end (stopped is why): writes the ended-reason file, closes the terminal, keeps
// at most --linger-output of the output, answers every waiting read, and moves the output kept
// out of memory (WindowFile.h).
void enterEnded(Session& session, const std::string& stopped);
// "session 'NAME' ended: REASON (Ns ago)", the text of what an ended session refuses.
std::string endedText(const Session& session);
// Whether an ended session's time is up.
bool lingerOver(const Session& session);

}  // namespace kor
