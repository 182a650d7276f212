/*
 * Judges a shell's traits from its raw output by plain byte searches: a paste-mode switch, OSC 133
 * marks, and a word followed by digits where $status expanded. The same searches tell whether the
 * shell still runs a command before a frame is typed. It also reads and writes the three-number
 * .framing content, and counts a word's occurrences in output that only grows.
 */
#include "run/ShellTraits.h"

#include <sstream>

#include "run/OscFrame.h"
#include "text/SetupEcho.h"

namespace kor {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether word is followed by a digit somewhere in text.
bool wordThenDigit(const std::string& text, const std::string& word) {
  // The search resumes one byte after each match, so every occurrence is tried; "X=0" counts,
  // "X=$status" does not.
  for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
    size_t q = p + word.size();
    if (q < text.size() && isDigit(text[q])) return true;
  }
  return false;
}

}  // namespace

bool parseFramingContent(const std::string& content, ShellTraits& traits) {
  std::istringstream in(content);
  int paste, osc, status;
  if (!(in >> paste >> osc >> status)) return false;
  // The third number is not checked, so "1 0 -1" is valid and gives statusVar true.
  if (paste < 0 || osc < 0) return false;
  traits.pasteCapable = paste != 0;
  traits.oscMarks = osc != 0;
  traits.statusVar = status != 0;
  return true;
}

std::string framingContent(const ShellTraits& traits) {
  std::string text;
  text += traits.pasteCapable ? '1' : '0';
  text += ' ';
  text += traits.oscMarks ? '1' : '0';
  text += ' ';
  text += traits.statusVar ? '1' : '0';
  text += '\n';
  return text;
}

bool showsPasteSwitch(const std::string& text) { return text.find("\x1b[?2004") != std::string::npos; }

bool showsOscMarks(const std::string& text) { return text.find("\x1b]133;") != std::string::npos; }

bool shellLooksBusy(const std::string& recent) {
  // The set-up line as typed: its echo still holds the unexpanded variable.
  const size_t typed = recent.rfind(kSetupEcho + "$status");
  if (typed != std::string::npos && !hasSetupEcho(recent.substr(typed))) return true;
  char last = 0;
  OscMark mark;
  for (size_t from = 0;;) {
    size_t at = recent.find("\x1b]133;", from);
    // A mark whose letter would lie past the end of recent is cut off, so the scan stops there.
    if (at == std::string::npos || at + 6 >= recent.size()) break;
    // The letter is kept only when findOscMark places a whole mark at this very offset; the last
    // such letter wins.
    if (findOscMark(recent, at, recent[at + 6], mark) && mark.start == at) last = recent[at + 6];
    from = at + 1;
  }
  return last == 'C';
}

// What the shell's reaction shows: $status expanded to digits after statusWord, paste-mode
// switches, an OSC 133 D mark.
static ShellTraits judgeReaction(const std::string& text, const std::string& statusWord) {
  ShellTraits traits;
  OscMark mark;
  traits.statusVar = wordThenDigit(text, statusWord);
  traits.pasteCapable = showsPasteSwitch(text);
  traits.oscMarks = findOscMark(text, 0, 'D', mark);
  return traits;
}

ShellTraits judgeSetupEcho(const std::string& text) { return judgeReaction(text, kSetupEcho); }

ShellTraits judgeProbe(const std::string& text, const std::string& probeName) {
  return judgeReaction(text, probeName + "=");
}

size_t WordCounter::count(const std::string& text) {
  size_t p = resume;
  while ((p = text.find(word, p)) != std::string::npos) {
    ++seen;
    p += word.size();
    resume = p;
  }
  // For a 10-byte text and a 4-byte word, resume becomes at least 7, so a word split across the
  // end is found on the next call.
  size_t tail = text.size() >= word.size() ? text.size() - word.size() + 1 : 0;
  if (tail > resume) resume = tail;
  return seen;
}

}  // namespace kor
