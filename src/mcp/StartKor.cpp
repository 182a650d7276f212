/*
 * Runs kor for session_open, hands its output, a start failure or an ending signal to the call's
 * messages, and succeeds only on exit status 0.
 */
#include "mcp/StartKor.h"

namespace kor {
namespace mcp {

bool startKor(const OpenDecision& decision, CallMessages& messages) {
  const KorChild kor = runKorChild(decision);
  if (!kor.started) {
    messages.note(NoteSource::kCommand, kor.failure);
    return false;
  }
  messages.relay(kor.said);
  if (kor.signal != 0) messages.note(NoteSource::kCommand, "kor ended by signal " + std::to_string(kor.signal));
  return kor.exitStatus == 0;
}

}  // namespace mcp
}  // namespace kor
