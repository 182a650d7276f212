#include "text/FrameFacts.h"

namespace kor {

std::string nextMarkId(const std::string& id) {
  const size_t dot = id.rfind('.');
  if (dot == std::string::npos || dot + 1 >= id.size() || id.size() - dot > 10) return "";
  unsigned long long n = 0;
  for (size_t i = dot + 1; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return "";
    n = n * 10 + static_cast<unsigned>(id[i] - '0');
  }
  return id.substr(0, dot + 1) + std::to_string(n + 1);
}

namespace {

// The shell a mark ID names: its process id, before any ".N".
std::string shellOf(const std::string& id) { return id.substr(0, id.find('.')); }

// Whether a mark's ID names the prompt after the one a frame was typed at: "P.N+1" after "P.N";
// for IDs without a count, any of the same shell. A mark of an earlier prompt printed again (a
// command that shows the session's output) is not one.
bool isNextPrompt(const std::string& typedAt, const std::string& id) {
  if (typedAt.empty()) return false;
  const std::string next = nextMarkId(typedAt);
  return next.empty() ? shellOf(id) == shellOf(typedAt) : id == next;
}

// Whether the event is the command's own start or end, by the kind of frame.
bool isStart(const FrameKind& kind, const ShellEvent& event) {
  switch (kind.kind) {
    case FrameKind::kHooks:
      return event.kind == ShellEvent::kMark && event.letter == 'C' && event.own && event.id == kind.promptId;
    case FrameKind::kOscMarks:
      return event.kind == ShellEvent::kMark && event.letter == 'C' && !event.own;
    case FrameKind::kMarkerLines:
      return event.kind == ShellEvent::kMarkerStart;
  }
  return false;
}

bool isEnd(const FrameKind& kind, const ShellEvent& event, const FrameFacts& facts) {
  switch (kind.kind) {
    case FrameKind::kHooks:
      return event.kind == ShellEvent::kMark && event.letter == 'D' && event.own && !kind.promptId.empty() &&
             event.id == nextMarkId(kind.promptId);
    case FrameKind::kOscMarks:
      return facts.started && event.kind == ShellEvent::kMark && event.letter == 'D' && !event.own;
    case FrameKind::kMarkerLines:
      return event.kind == ShellEvent::kMarkerEnd;
  }
  return false;
}

// A command's mark between two paste switches: the shell ran a line and drew its prompt anew (a
// line typed ahead of the frame), which is no continuation prompt.
bool isCommandMark(const ShellEvent& event) {
  return event.kind == ShellEvent::kMark && (event.letter == 'C' || event.letter == 'D');
}

}  // namespace

void noteFrameEvent(FrameFacts& facts, const FrameKind& kind, const ShellEvent& event) {
  if (facts.ended) {
    if (kind.kind == FrameKind::kHooks && event.kind == ShellEvent::kMark && event.letter == 'A' && event.own &&
        event.id == nextMarkId(kind.promptId))
      facts.prompted = true;
    return;
  }
  if (isEnd(kind, event, facts)) {
    facts.ended = true;
    facts.outputTo = event.at;
    facts.exitStatus = event.status;
    facts.rejected = event.rejected;
    if (!facts.started) facts.outputFrom = facts.accepted ? facts.acceptedAt : event.at;
    facts.accepted = true;
    return;
  }
  if (isStart(kind, event)) {
    // OSC marks: the output follows the last C before the end; the others, the first start.
    if (!facts.started || kind.kind == FrameKind::kOscMarks) facts.outputFrom = event.end;
    facts.started = facts.accepted = true;
    return;
  }
  if (kind.kind == FrameKind::kMarkerLines && facts.started && event.kind == ShellEvent::kMark && event.own &&
      (event.letter == 'D' || event.letter == 'A') && isNextPrompt(kind.promptId, event.id)) {
    facts.ended = facts.cutShort = true;
    facts.outputTo = event.at;
    facts.exitStatus = event.letter == 'D' ? event.status : -1;
    return;
  }
  if (event.kind == ShellEvent::kPasteOff) {
    if (!facts.accepted) facts.acceptedAt = event.end;
    facts.accepted = true;
    if (!facts.started && facts.pasteOffAt < 0) {
      facts.pasteOffAt = event.end;
      facts.commandBetween = false;
    }
  } else if (isCommandMark(event)) {
    if (facts.pasteOffAt >= 0) facts.commandBetween = true;
  } else if (event.kind == ShellEvent::kPasteOn && facts.pasteOffAt >= 0 && !facts.started) {
    if (facts.commandBetween) facts.pasteOffAt = -1;  // look again after the next switch off
    else facts.parked = true;
  }
}

}  // namespace kor
