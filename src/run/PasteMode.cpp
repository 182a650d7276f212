#include "run/PasteMode.h"

#include "run/OscFrame.h"

namespace kor {

namespace {

const std::string kPasteOff = "\x1b[?2004l";
const std::string kPasteOnSwitch = "\x1b[?2004h";

}  // namespace

const char* const kPasteEnd = "\x1b[201~";

bool judgePasteOn(const std::string& text) {
  size_t off = text.rfind(kPasteOff);
  if (off == std::string::npos) return true;
  size_t on = text.rfind(kPasteOnSwitch);
  return on != std::string::npos && on > off;
}

// A command's mark (C or D) between the switches: the shell ran a line and came back to its
// prompt (a line typed ahead of the frame), which is no continuation prompt.
bool commandMarkBetween(const std::string& text, size_t from, size_t to) {
  OscMark mark;
  for (const char letter : {'C', 'D'})
    if (findOscMark(text, from, letter, mark, true) && mark.start < to) return true;
  return false;
}

bool ParkedSearch::scan(const std::string& text) {
  while (!parked) {
    const size_t p = text.find(sawOff ? kPasteOnSwitch : kPasteOff, resume);
    if (p == std::string::npos) {
      // Both sequences are 8 bytes: one cut off by the end starts in the last 7.
      const size_t tail = text.size() >= 7 ? text.size() - 7 : 0;
      if (tail > resume) resume = tail;
      return false;
    }
    resume = p + kPasteOff.size();
    if (!sawOff) {
      sawOff = true;
      offAt = p;
    } else if (commandMarkBetween(text, offAt, p)) {
      sawOff = false;
    } else {
      parked = true;
    }
  }
  return true;
}

}  // namespace kor
