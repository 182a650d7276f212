#include "kor/Ended.h"

#include <ctime>

#include "base/Durations.h"
#include "kor/Dispatch.h"
#include "kor/Waiting.h"
#include "kor/Login.h"
#include "kor/Recording.h"
#include "kor/SignalPipe.h"
#include "kor/Terminal.h"
#include "kor/WindowFile.h"

namespace kor {

namespace {

// Whether a run typed through the daemon has not ended: its command (an `exit`, a `kill -9 $$`)
// may have ended the shell, and its collector has yet to read that end.
bool runStillCollected(const Session& session) {
  for (const RunEntry& entry : session.runs.entries)
    if (entry.record.state != "ended") return true;
  return false;
}

// How long a session without --linger stays for such a run.
constexpr long long kRunEndGraceMs = 5000;

long long lingerMillis(const Session& session) {
  return session.options.linger > 0 ? durationMillis(session.options.linger) : kRunEndGraceMs;
}

}  // namespace

bool shouldLinger(const Session& session) {
  return session.ending && !session.killRequested && !terminateSignal() &&
         (session.options.linger > 0 || runStillCollected(session)) && session.login.ready < 0;
}

void enterEnded(Session& session, const std::string& stopped) {
  EndedState& ended = session.ended;
  ended.ended = true;
  ended.reason = endedReason(session, stopped);
  ended.waitStatus = session.terminal.shellStatus;
  ended.at = static_cast<long long>(std::time(nullptr));
  const long long lingerMs = lingerMillis(session);
  ended.keepUntil = Clock::now() + std::chrono::milliseconds(lingerMs);
  ended.keepUntilTime = ended.at + (lingerMs + 999) / 1000;
  session.ending = false;
  writeGone(session.files, ended.reason);
  closeTerminal(session.terminal);
  OutputBuffer& output = session.output;
  if (session.options.lingerOutput > 0 && output.chain.size > session.options.lingerOutput)
    dropFront(output.chain, output.chain.size - session.options.lingerOutput);
  trimTimeline(session.timeline, tailCursor(output));
  recordMarker(session, "the session ended: " + ended.reason);
  answerWaiters(session, true);
  if (session.options.linger > 0) moveWindowOutOfMemory(session);  // not for a moment's stay
}

std::string endedText(const Session& session) {
  const long long age = static_cast<long long>(std::time(nullptr)) - session.ended.at;
  return "session '" + session.options.name + "' ended: " + session.ended.reason + " (" +
         std::to_string(age < 0 ? 0 : age) + "s ago)";
}

bool lingerOver(const Session& session) { return session.ended.ended && Clock::now() >= session.ended.keepUntil; }

}  // namespace kor
