// A command's output as cut out of the terminal's: the noise that shells and their
// integrations write around a command (paste switches, OSC 133 marks, attribute resets, window
// titles, the current directory, a partial-line marker) is dropped from its ends.
#include "text/CommandOutput.h"

#include <cstring>
#include <vector>

#include "text/ShellEvents.h"

namespace kor {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

size_t nextEsc(const std::string& text, size_t from) {
  if (from >= text.size()) return std::string::npos;
  const void* hit = std::memchr(text.data() + from, kEsc, text.size() - from);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string::npos;
}

bool sameBytes(const std::string& text, size_t pos, const char* bytes, size_t count) {
  return pos + count <= text.size() && std::memcmp(text.data() + pos, bytes, count) == 0;
}

// Past the SGR sequence (ESC "[" digits/";" "m") at p, or p; reset tells whether it only
// resets attributes (no digit but 0).
size_t skipSgr(const std::string& text, size_t p, size_t end, bool& reset) {
  if (p + 2 >= end || text[p] != kEsc || text[p + 1] != '[') return p;
  reset = true;
  for (size_t q = p + 2; q < end; ++q) {
    char c = text[q];
    if (c == 'm') return q + 1;
    if (c >= '1' && c <= '9') reset = false;
    else if (c != '0' && c != ';') return p;
  }
  return p;
}

// Past the character-set designation (ESC, one of "()*+-./", a final byte) at p, or p.
size_t skipDesignation(const std::string& text, size_t p, size_t end) {
  if (p + 2 >= end || text[p] != kEsc || text[p + 1] == 0 || std::strchr("()*+-./", text[p + 1]) == nullptr) return p;
  return p + 3;
}

// A leading run of SGR sequences and designations: past its last attribute reset, or p.
size_t skipResetRun(const std::string& text, size_t p, size_t end) {
  size_t pastReset = p;
  for (size_t q = p;;) {
    bool reset = false;
    size_t next = skipSgr(text, q, end, reset);
    if (next == q) next = skipDesignation(text, q, end);
    if (next == q) return pastReset;
    if (reset) pastReset = next;
    q = next;
  }
}

// A cursor-shape change (ESC "[" digits " q") at p: past it, or p. Shell integrations and vi
// modes write one around their marks; it changes nothing the output shows.
size_t skipCursorShape(const std::string& text, size_t p, size_t end) {
  size_t q = p + 2;
  while (q < end && text[q] >= '0' && text[q] <= '9') ++q;
  return q + 1 < end && text[q] == ' ' && text[q + 1] == 'q' ? q + 2 : p;
}

// Walks back over SGR sequences (ESC "[" digits/";" "m") that end at q.
size_t skipSgrBack(const std::string& text, size_t start, size_t q) {
  while (q > start && text[q - 1] == 'm') {
    if (q < 2) break;
    size_t k = q - 1;  // one past the run of digits and ';' that ends at q - 2
    while (k > start && ((text[k - 1] >= '0' && text[k - 1] <= '9') || text[k - 1] == ';')) --k;
    if (k >= start + 2 && text[k - 1] == '[' && text[k - 2] == kEsc) q = k - 2;
    else break;
  }
  return q;
}

}  // namespace

size_t skipNoise(const std::string& text, size_t pos, size_t end, bool leading) {
  if (pos >= end) return pos;
  if (leading && text[pos] == '\r') {
    size_t q = pos;
    while (q < end && text[q] == '\r') ++q;
    return q;
  }
  if (text[pos] != kEsc || end - pos < 2) return pos;
  if (const size_t past = pasteSwitchEnd(text, pos, end); past > pos) return past;
  if (const size_t past = markEnd(text, pos, end); past > pos) return past;
  const char next = text[pos + 1];
  if (next == '[') {
    const size_t shape = skipCursorShape(text, pos, end);
    if (shape > pos) return shape;
  }
  if (leading && (next == '[' || (next != 0 && std::strchr("()*+-./", next)))) return skipResetRun(text, pos, end);
  if (next != ']') return pos;
  const size_t h = pos + 2;
  const size_t a = end - h;
  size_t length = 0;
  bool other = false;
  if (a >= 5) {
    if (sameBytes(text, h, "1337;", 5)) length = 7;
    else if (sameBytes(text, h, "7;", 2)) length = 4;
    else other = true;
  } else if (a >= 2) {
    if (sameBytes(text, h, "7;", 2)) length = 4;
    else other = true;
  } else {
    return pos;
  }
  if (other) {
    if (!leading) return pos;
    if ((text[h] == '0' || text[h] == '1' || text[h] == '2') && text[h + 1] == ';') length = 4;
    else return pos;
  }
  if (pos + length >= end) return pos;
  for (size_t q = pos + length; q < end; ++q) {
    if (text[q] == kBel) return q + 1;
    if (text[q] == kEsc) return (q + 1 < end && text[q + 1] == '\\') ? q + 2 : pos;
  }
  return pos;
}

size_t trimPartialLineMarker(const std::string& text, size_t start, size_t end) {
  if (end <= start || text[end - 1] != '\r') return end;
  size_t r = end;
  do {
    if (r >= start + 3 && text[r - 3] == '\r' && text[r - 2] == ' ') r -= 2;
    else r -= 1;
  } while (r > start && text[r - 1] == '\r');
  size_t q = r;
  while (q > start && text[q - 1] == ' ') --q;
  if (q == r || q == start) return end;
  q = skipSgrBack(text, start, q);
  if (q == start) return end;
  const char marker = text[q - 1];
  if (marker == kEsc || marker == '\r' || marker == '\n' || marker == ' ') return end;
  return skipSgrBack(text, start, q - 1);
}

void captureBounds(const std::string& text, size_t from, size_t to, size_t& start, size_t& end) {
  start = from;
  for (size_t next; (next = skipNoise(text, start, to, true)) > start;) start = next;
  std::vector<size_t> escs;
  for (size_t p = nextEsc(text, start); p != std::string::npos && p < to; p = nextEsc(text, p + 1)) escs.push_back(p);
  end = to;
  while (end > start) {
    while (!escs.empty() && escs.back() >= end) escs.pop_back();
    if (escs.empty()) break;
    size_t index = escs.size() - 1;
    size_t e = escs[index];
    if (e + 2 == end && text[end - 1] == '\\') {
      if (index == 0) break;
      e = escs[--index];
    }
    if (skipNoise(text, e, end, false) == end) {
      end = e;
      continue;
    }
    size_t m = trimPartialLineMarker(text, start, end);
    if (m == end) break;
    end = m;
  }
}

std::string cleanCapture(const std::string& text) {
  size_t start, end;
  captureBounds(text, 0, text.size(), start, end);
  return text.substr(start, end - start);
}

}  // namespace kor
