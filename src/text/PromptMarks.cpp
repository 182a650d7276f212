#include "text/PromptMarks.h"

#include <algorithm>

namespace kor {

namespace {

// Whether two mark IDs ("PID.N") name the same shell.
bool sameShell(const std::string& a, const std::string& b) {
  const size_t dot = a.find('.');
  return dot != std::string::npos && a.compare(0, dot + 1, b, 0, std::min(b.size(), dot + 1)) == 0;
}

}  // namespace

void notePromptEvent(PromptMarks& marks, const ShellEvent& event) {
  if (event.kind == ShellEvent::kTitle) {
    marks.title = event.text;
    return;
  }
  if (event.kind == ShellEvent::kPasteOn || event.kind == ShellEvent::kPasteOff) {
    marks.paste = event.kind == ShellEvent::kPasteOn ? 1 : 0;
    marks.pasteSinceEnd = true;
    return;
  }
  if (event.kind != ShellEvent::kMark) return;
  if (event.own && !marks.promptId.empty() && !sameShell(event.id, marks.promptId)) return;
  if (event.own && event.letter == 'C' && !marks.promptId.empty() && event.id != marks.promptId) return;
  marks.lastMark = event.letter;
  // What korctl's own marks say of a line typed ahead: its A says whether one waits; a command's
  // C or D that one no longer does. Any other mark says nothing (one in the user's own prompt
  // after korctl's does not take it back).
  if (event.letter == 'C' || event.letter == 'D') marks.lineWaiting = false;
  else if (event.letter == 'A' && event.own) marks.lineWaiting = event.ahead;
  if (event.letter == 'A' || event.letter == 'B') {
    marks.promptMarked = true;
    marks.inputSincePrompt = false;
    marks.freshPrompt = true;
    if (event.letter == 'A' && event.own) {
      marks.promptId = event.id;
      marks.framePrompt = event.frame;
      marks.oneLinePrompt = event.oneLine;
    }
  } else if (event.letter == 'D') {
    marks.pasteSinceEnd = false;
    marks.statusSeen = true;
    marks.lastStatus = event.status;
  }
}

void noteMarksInput(PromptMarks& marks) { marks.inputSincePrompt = true; }

int promptState(const PromptMarks& marks) {
  if (!marks.promptMarked) return -1;
  return (marks.lastMark == 'A' || marks.lastMark == 'B') && !marks.inputSincePrompt && !marks.lineWaiting ? 1 : 0;
}

}  // namespace kor
