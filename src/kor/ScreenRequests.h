#pragma once
// The screen model beside the serve loop: a thread of its own draws the output, so output that
// is slow to draw never holds up the session's requests; a screen request is answered once the
// model has drawn everything that came before it, or after a short wait with what it has drawn
// by then and how far behind it is.
#include <chrono>
#include <cstdint>

#include "kor/Session.h"

namespace kor {

// The longest a screen request waits for the model to draw the output that came before it.
constexpr auto kMaxScreenWait = std::chrono::milliseconds(800);
// While the loop waits for the model, it looks again at least this often (the model wakes it
// when it has news: screenWakeFd).
constexpr auto kScreenLookAgain = std::chrono::milliseconds(5);

void serveScreen(Session& session, Client& client);
// Tells the model where to stop for the screen requests waiting, and answers those it has
// drawn far enough for. True while the loop waits for the model (a request, or the terminal's
// output held back).
bool followScreen(Session& session);
// For a screen request waiting on client: answers it when the model has drawn far enough, when
// its wait is over, or (with all) at once. True when it was answered.
bool answerScreenWait(Session& session, Client& client, bool all);
// Whether the model takes more output now.
bool screenTakesOutput(const Session& session);

}  // namespace kor
