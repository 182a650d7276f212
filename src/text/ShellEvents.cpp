#include "text/ShellEvents.h"

#include <cstring>
#include <string_view>

namespace kor {

namespace {

constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1a;
// The parameters kept of a sequence: of an OSC string enough for any mark korctl's shells write
// and for the start of a title, of a control sequence enough for a list of private modes. A
// longer sequence is followed to its end but not read (but for a title's start).
constexpr size_t kOscHeldMax = kTitleKept + 2;
constexpr size_t kCsiHeldMax = 48;
constexpr std::string_view kOwnTag = "korctl";
constexpr std::string_view kMarkIntroducer = "133;";
constexpr std::string_view kPasteMode = "2004";
constexpr long long kLongMax = 9223372036854775807LL;

// The fields of a mark's parameters, split at ';'.
std::vector<std::string_view> fieldsOf(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    const size_t end = text.find(';', at);
    fields.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return fields;
    at = end + 1;
  }
}

// The status after "D;": decimal digits only; -1 for none, for other bytes, or for a number that
// does not fit an int.
int statusOf(std::string_view field) {
  if (field.empty()) return -1;
  long long value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > 2147483647LL) return -1;
  }
  return static_cast<int>(value);
}

// A mark from the parameters of an OSC string ("133;D;0;korctl=12.3"); false when it is none.
bool markOf(std::string_view text, ShellEvent& event) {
  if (text.size() < 5 || text.substr(0, 4) != kMarkIntroducer) return false;
  const char letter = text[4];
  if (letter < 'A' || letter > 'D') return false;
  if (text.size() > 5 && text[5] != ';') return false;
  event.kind = ShellEvent::kMark;
  event.letter = letter;
  const std::vector<std::string_view> fields = fieldsOf(text.size() > 6 ? text.substr(6) : std::string_view());
  if (letter == 'D' && text.size() > 5) event.status = statusOf(fields.front());
  const std::string_view last = text.size() > 6 ? fields.back() : std::string_view();
  if (last.substr(0, kOwnTag.size()) == kOwnTag && (last.size() == kOwnTag.size() || last[kOwnTag.size()] == '=')) {
    event.own = true;
    if (last.size() > kOwnTag.size()) event.id = std::string(last.substr(kOwnTag.size() + 1));
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
      if (letter == 'A' && fields[i] == "ahead") event.ahead = true;
      if (letter == 'A' && fields[i] == "frame") event.frame = true;
      if (letter == 'A' && fields[i] == "oneline") event.oneLine = true;
      if (letter == 'D' && i > 0 && fields[i] == "rejected") event.rejected = true;
    }
  }
  return true;
}

// Whether a private mode list ("?1;2004") names bracketed paste.
bool namesPasteMode(std::string_view text) {
  if (text.empty() || text[0] != '?') return false;
  for (std::string_view field : fieldsOf(text.substr(1)))
    if (field == kPasteMode) return true;
  return false;
}

}  // namespace

void ShellEventReader::watchMarker(const std::string& token) {
  word_ = "KORCTL_" + token;
  carry_.clear();
  line_ = Line::kNone;
}

void ShellEventReader::feed(const char* data, size_t length, std::vector<ShellEvent>& out) {
  if (!word_.empty()) {
    // Both passes report in the order their events end, as a reader fed byte by byte would see
    // them (a marker line inside a long title ends before the title does): merged so.
    const size_t first = out.size();
    feedSequences(data, length, out);
    const size_t sequences = out.size();
    feedMarker(data, length, out);
    if (out.size() > sequences && sequences > first) {
      std::vector<ShellEvent> merged;
      merged.reserve(out.size() - first);
      size_t a = first, b = sequences;
      while (a < sequences || b < out.size()) {
        if (b >= out.size() || (a < sequences && out[a].end <= out[b].end)) merged.push_back(std::move(out[a++]));
        else merged.push_back(std::move(out[b++]));
      }
      out.resize(first);
      for (ShellEvent& event : merged) out.push_back(std::move(event));
    }
  } else {
    feedSequences(data, length, out);
  }
  position_ += static_cast<long long>(length);
}

void ShellEventReader::startSequence(char c, long long at) {
  held_.clear();
  heldAll_ = true;
  sequenceAt_ = at;
  if (c == '[') state_ = State::kCsi;
  else if (c == ']') state_ = State::kOsc;
  else if (c == kEsc) state_ = State::kEscape;
  else state_ = State::kText;
}

void ShellEventReader::endOsc(long long end, std::vector<ShellEvent>& out) {
  state_ = State::kText;
  ShellEvent event;
  if (held_.size() >= 2 && (held_[0] == '0' || held_[0] == '2') && held_[1] == ';') {
    event.kind = ShellEvent::kTitle;
    event.text = held_.substr(2);
  } else if (!heldAll_ || !markOf(held_, event)) {
    return;
  }
  event.at = sequenceAt_;
  event.end = end;
  out.push_back(std::move(event));
}

void ShellEventReader::endCsi(char final, long long end, std::vector<ShellEvent>& out) {
  state_ = State::kText;
  if ((final != 'h' && final != 'l') || !heldAll_ || !namesPasteMode(held_)) return;
  ShellEvent event;
  event.kind = final == 'h' ? ShellEvent::kPasteOn : ShellEvent::kPasteOff;
  event.at = sequenceAt_;
  event.end = end;
  out.push_back(std::move(event));
}

void ShellEventReader::feedSequences(const char* data, size_t length, std::vector<ShellEvent>& out) {
  auto hold = [this](char c) {
    if (held_.size() < (state_ == State::kCsi ? kCsiHeldMax : kOscHeldMax)) held_.push_back(c);
    else heldAll_ = false;
  };
  size_t i = 0;
  while (i < length) {
    if (state_ == State::kText) {
      const void* esc = std::memchr(data + i, kEsc, length - i);
      if (!esc) return;
      i = static_cast<size_t>(static_cast<const char*>(esc) - data);
      sequenceAt_ = position_ + static_cast<long long>(i);
      ++i;
      state_ = State::kEscape;
      continue;
    }
    const char c = data[i++];
    const long long here = position_ + static_cast<long long>(i);  // just past c
    switch (state_) {
      case State::kEscape:
        startSequence(c, here - 2);
        break;
      case State::kCsi:
        if (c == kEsc) state_ = State::kEscape, sequenceAt_ = here - 1;
        else if (c == kCan || c == kSub || static_cast<unsigned char>(c) >= 0x80) state_ = State::kText;
        else if (c >= 0x40 && c <= 0x7e) endCsi(c, here, out);
        else if (c >= 0x20) hold(c);
        break;  // other control bytes act inside a sequence without ending it
      case State::kOsc:
        if (c == kBel) endOsc(here, out);
        else if (c == kEsc) state_ = State::kOscEscape;
        else if (c == kCan || c == kSub) state_ = State::kText;
        else hold(c);
        break;
      case State::kOscEscape:
        if (c == '\\') endOsc(here, out);
        else startSequence(c, here - 2);  // the string was cut short; this ESC starts anew
        break;
      case State::kText:
        break;
    }
  }
}

void ShellEventReader::feedMarker(const char* data, size_t length, std::vector<ShellEvent>& out) {
  const size_t w = word_.size();
  // Looks at the byte at stream position `at` after a word; false when it does not continue a
  // marker line (the word search goes on at that byte).
  auto step = [&](char c, long long at) {
    auto endLine = [&]() {
      ShellEvent event;
      event.kind = ShellEvent::kMarkerEnd;
      event.at = wordAt_;
      event.end = at + 1;
      // Read as `atoi` reads it: saturated at the largest long, then its low 32 bits.
      event.status = static_cast<int>(static_cast<unsigned>(static_cast<unsigned long long>(digitsValue_)));
      out.push_back(std::move(event));
      line_ = Line::kNone;
    };
    switch (line_) {
      case Line::kAfterWord:
      case Line::kAfterCr:
        if (c == '\n') {
          ShellEvent event;
          event.kind = ShellEvent::kMarkerStart;
          event.at = wordAt_;
          event.end = at + 1;
          out.push_back(std::move(event));
          line_ = Line::kNone;
          return true;
        }
        if (line_ == Line::kAfterWord && c == '\r') {
          line_ = Line::kAfterCr;
          return true;
        }
        if (line_ == Line::kAfterWord && c == ':') {
          line_ = Line::kDigits;
          digitsValue_ = -1;  // no digit yet
          return true;
        }
        break;
      case Line::kDigits:
        if (c >= '0' && c <= '9') {
          const long long digit = c - '0';
          if (digitsValue_ < 0) digitsValue_ = 0;
          digitsValue_ = digitsValue_ > (kLongMax - digit) / 10 ? kLongMax : digitsValue_ * 10 + digit;
          return true;
        }
        if (digitsValue_ >= 0 && c == '\n') {
          endLine();
          return true;
        }
        if (digitsValue_ >= 0 && c == '\r') {
          line_ = Line::kDigitsCr;
          return true;
        }
        break;
      case Line::kDigitsCr:
        if (c == '\n') {
          endLine();
          return true;
        }
        break;
      case Line::kNone:
        break;
    }
    line_ = Line::kNone;
    return false;
  };
  // Classifies what follows a word found at stream position `at`, from data[from] on; returns
  // where the search for the next word goes on.
  auto afterWord = [&](long long at, size_t from) {
    wordAt_ = at;
    line_ = Line::kAfterWord;
    size_t i = from;
    while (line_ != Line::kNone && i < length) {
      if (!step(data[i], position_ + static_cast<long long>(i))) return i;
      ++i;
    }
    return i;
  };

  size_t i = 0;
  while (line_ != Line::kNone && i < length) {
    if (!step(data[i], position_ + static_cast<long long>(i))) break;
    ++i;
  }
  // A word that began in the last piece and ends in this one.
  if (!carry_.empty() && i == 0) {
    std::string probe = carry_;
    probe.append(data, std::min(length, w - 1));
    for (size_t p = probe.find(word_); p != std::string::npos && p < carry_.size(); p = probe.find(word_, p + 1)) {
      i = afterWord(carryAt_ + static_cast<long long>(p), p + w - carry_.size());
      break;
    }
  }
  while (i < length && line_ == Line::kNone) {
    const char* hit = static_cast<const char*>(memmem(data + i, length - i, word_.data(), w));
    if (!hit) break;
    const size_t p = static_cast<size_t>(hit - data);
    i = afterWord(position_ + static_cast<long long>(p), p + w);
  }
  // The bytes that may begin a word cut off by the end of this piece.
  const size_t keep = w - 1;
  if (line_ != Line::kNone) {
    carry_.clear();
  } else if (length >= keep) {
    carry_.assign(data + length - keep, keep);
    carryAt_ = position_ + static_cast<long long>(length - keep);
  } else {
    carry_.append(data, length);
    if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
    carryAt_ = position_ + static_cast<long long>(length) - static_cast<long long>(carry_.size());
  }
}

std::vector<ShellEvent> shellEventsOf(const std::string& text, const std::string& markerToken) {
  ShellEventReader reader;
  if (!markerToken.empty()) reader.watchMarker(markerToken);
  std::vector<ShellEvent> events;
  reader.feed(text, events);
  return events;
}

namespace {

// The event of the sequence that begins right at pos and ends within text[pos, end). Reads only
// that sequence.
bool eventAt(const std::string& text, size_t pos, size_t end, ShellEvent::Kind kind, size_t& past) {
  if (pos >= end || text[pos] != kEsc) return false;
  ShellEventReader reader;
  std::vector<ShellEvent> events;
  size_t q = pos;
  do {
    reader.feed(text.data() + q, 1, events);
    ++q;
  } while (q < end && events.empty() && reader.inSequence());
  if (events.empty() || events.front().at != 0) return false;
  const ShellEvent& event = events.front();
  if (kind == ShellEvent::kMark ? event.kind != ShellEvent::kMark
                                : event.kind != ShellEvent::kPasteOn && event.kind != ShellEvent::kPasteOff)
    return false;
  past = pos + static_cast<size_t>(event.end);
  return true;
}

}  // namespace

size_t pasteSwitchEnd(const std::string& text, size_t pos, size_t end) {
  size_t past = pos;
  return eventAt(text, pos, end, ShellEvent::kPasteOn, past) ? past : pos;
}

size_t markEnd(const std::string& text, size_t pos, size_t end) {
  size_t past = pos;
  return eventAt(text, pos, end, ShellEvent::kMark, past) ? past : pos;
}

}  // namespace kor
