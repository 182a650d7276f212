#include "text/PromptMarks.h"

#include <cstring>
#include <string_view>

namespace kor {

namespace {

constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1a;
void hold(PromptMarks& marks, char c) {
  if (marks.held.size() < (marks.state == PromptMarks::State::Osc ? kOscHeldMax : kCsiHeldMax)) marks.held.push_back(c);
}

// The status after "D;": decimal digits, up to the first other byte; -1 for none, for a
// number that does not fit an int, or for digits that run past what was kept.
int markStatus(const std::string& text, size_t at) {
  long long value = 0;
  size_t digits = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    if (value > 2147483647LL) return -1;
    ++at;
    ++digits;
  }
  if (digits == 0 || at == kOscHeldMax) return -1;
  return static_cast<int>(value);
}

void endOsc(PromptMarks& marks) {
  const std::string& text = marks.held;
  marks.state = PromptMarks::State::Text;
  if (text.size() >= 2 && (text[0] == '0' || text[0] == '2') && text[1] == ';') {
    marks.title = text.substr(2);
    return;
  }
  if (text.size() < 5 || text.compare(0, 4, "133;") != 0) return;
  const char letter = text[4];
  if (letter < 'A' || letter > 'D') return;
  marks.lastMark = letter;
  const int news = lineWaitingNews(text.data(), text.size());
  if (news >= 0) marks.lineWaiting = news == 1;
  if (letter == 'A' || letter == 'B') {
    marks.promptMarked = true;
    marks.inputSincePrompt = false;
    marks.freshPrompt = true;
  } else if (letter == 'D') {
    marks.statusSeen = true;
    marks.lastStatus = text.size() > 5 && text[5] == ';' ? markStatus(text, 6) : -1;
  }
}

// A private mode list ("?1;2004") set (h) or reset (l).
void endCsi(PromptMarks& marks, char final) {
  marks.state = PromptMarks::State::Text;
  const std::string& text = marks.held;
  if ((final != 'h' && final != 'l') || text.empty() || text[0] != '?' || text.size() == kCsiHeldMax) return;
  size_t at = 1;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, end - at, "2004") == 0) marks.paste = final == 'h' ? 1 : 0;
    at = end + 1;
  }
}

void startSequence(PromptMarks& marks, char c) {
  marks.held.clear();
  if (c == '[') marks.state = PromptMarks::State::Csi;
  else if (c == ']') marks.state = PromptMarks::State::Osc;
  else if (c == kEsc) marks.state = PromptMarks::State::Escape;
  else marks.state = PromptMarks::State::Text;
}

}  // namespace

int lineWaitingNews(const char* params, size_t length) {
  constexpr std::string_view kOwnTag = ";korctl", kAhead = "133;A;ahead;korctl";
  const std::string_view text(params, length);
  if (text.size() < 5 || text.substr(0, 4) != "133;") return -1;
  if (text[4] == 'C' || text[4] == 'D') return 0;
  if (text[4] != 'A' || text.size() < 5 + kOwnTag.size() || text.substr(text.size() - kOwnTag.size()) != kOwnTag)
    return -1;
  return text == kAhead ? 1 : 0;
}

void scanMarks(PromptMarks& marks, const char* data, size_t length) {
  using State = PromptMarks::State;
  size_t i = 0;
  while (i < length) {
    if (marks.state == State::Text) {
      const void* esc = std::memchr(data + i, kEsc, length - i);
      if (!esc) return;
      i = static_cast<size_t>(static_cast<const char*>(esc) - data) + 1;
      marks.state = State::Escape;
      continue;
    }
    const char c = data[i++];
    switch (marks.state) {
      case State::Escape:
        startSequence(marks, c);
        break;
      case State::Csi:
        if (c == kEsc) marks.state = State::Escape;
        else if (c == kCan || c == kSub || static_cast<unsigned char>(c) >= 0x80) marks.state = State::Text;
        else if (c >= 0x40 && c <= 0x7e) endCsi(marks, c);
        else if (c >= 0x20) hold(marks, c);
        break;  // other control bytes act inside a sequence without ending it
      case State::Osc:
        if (c == kBel) endOsc(marks);
        else if (c == kEsc) marks.state = State::OscEscape;
        else if (c == kCan || c == kSub) marks.state = State::Text;
        else hold(marks, c);
        break;
      case State::OscEscape:
        if (c == '\\') endOsc(marks);
        else startSequence(marks, c);  // the string was cut short; this ESC starts anew
        break;
      case State::Text:
        break;
    }
  }
}

void noteMarksInput(PromptMarks& marks) { marks.inputSincePrompt = true; }

int promptState(const PromptMarks& marks) {
  if (!marks.promptMarked) return -1;
  return (marks.lastMark == 'A' || marks.lastMark == 'B') && !marks.inputSincePrompt && !marks.lineWaiting ? 1 : 0;
}

}  // namespace kor
