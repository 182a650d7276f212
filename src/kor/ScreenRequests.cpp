#include "kor/ScreenRequests.h"

#include <algorithm>

namespace kor {

namespace {

bool waitsForScreen(const Client& client) { return isParked(client) && client.reader.type == kScreen; }

// The screen as the model has drawn it; head is the output cursor it has drawn up to, behind
// what came after that and is not drawn yet.
void answerScreen(Session& session, Client& client) {
  const bool attributes = (client.reader.payload[0] & kScreenAttributes) != 0;
  ScreenImage image = showScreen(session.screen, attributes);
  image.behind = static_cast<int64_t>(screenUndrawn(session.screen));
  image.head = session.output.head - image.behind;
  queueReply(client, kScreen, encodeScreenReply(image));
}

}  // namespace

void serveScreen(Session& session, Client& client) {
  const uint64_t given = screenGiven(session.screen);
  if (screenDrawnTo(session.screen, given)) return answerScreen(session, client);
  client.waiting.cursor = static_cast<int64_t>(given);  // (the output the screen must show)
  park(client, kMaxScreenWait);
  followScreen(session);
}

bool answerScreenWait(Session& session, Client& client, bool all) {
  const uint64_t wanted = static_cast<uint64_t>(client.waiting.cursor);
  const bool drawn = screenDrawnTo(session.screen, wanted);
  if (!drawn && !all && Clock::now() < client.waitingUntil) return false;
  unpark(client);
  answerScreen(session, client);  // (drawn, or as far as it is drawn)
  return true;
}

bool followScreen(Session& session) {
  for (Client& client : session.clients)
    if (waitsForScreen(client)) answerScreenWait(session, client, false);
  uint64_t stop = UINT64_MAX;
  for (const Client& client : session.clients)
    if (waitsForScreen(client)) stop = std::min(stop, static_cast<uint64_t>(client.waiting.cursor));
  stopScreenAt(session.screen, stop);
  return stop != UINT64_MAX || !screenTakesOutput(session);
}

bool screenTakesOutput(const Session& session) {
  // A session that is ending takes what its shell left, however far behind the model is.
  return session.ending || screenBehind(session.screen) < kMaxScreenBacklog;
}

}  // namespace kor
