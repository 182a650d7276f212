#include "kor/ScreenFeed.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "base/ControlSequence.h"
#include "kor/ScreenSequences.h"
#include "kor/ScreenTextCursor.h"
#include "text/Utf8.h"

namespace kor {

namespace {

constexpr size_t kMinHold = 64 * 1024;

bool isPlain(unsigned char c) { return (c >= 0x20 && c <= 0x7e) || c == '\r' || c == '\n'; }

// A piece of plain text that is not ASCII: a colour change, or a character in UTF-8.
struct Unit {
  size_t length = 0;     // 0: none here
  bool colours = false;  // a colour change (else a character)
  bool begun = false;    // none yet, but the bytes so far may begin one
};

// A well-formed UTF-8 character from U+00A0 on (the C1 controls below it are not text).
Unit utf8Unit(const unsigned char* p, size_t n) {
  Unit unit;
  const unsigned char lead = p[0];
  if (lead < 0xc2 || lead > 0xf4) return unit;
  const size_t need = utf8SequenceLength(lead);
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (lead == 0xc2) low = 0xa0;
  else if (lead == 0xe0) low = 0xa0;
  else if (lead == 0xed) high = 0x9f;  // (no surrogates)
  else if (lead == 0xf0) low = 0x90;
  else if (lead == 0xf4) high = 0x8f;
  for (size_t k = 1; k < need; ++k) {
    if (k == n) {
      unit.begun = true;
      return unit;
    }
    if (p[k] < (k == 1 ? low : 0x80) || p[k] > (k == 1 ? high : 0xbf)) return unit;
  }
  unit.length = need;
  return unit;
}

// Whether the n bytes at p (all there is) may still become a colour change.
bool sgrBegun(const char* p, size_t n) {
  if (n >= kMaxSgrLength || p[0] != kEsc) return false;
  if (n >= 2 && p[1] != '[') return false;
  int separators = 0;
  for (size_t j = 2; j < n; ++j) {
    if (p[j] == ';' || p[j] == ':') {
      if (++separators >= kMaxSgrSeparators) return false;
    } else if (p[j] < '0' || p[j] > '9') {
      return false;
    }
  }
  return true;
}

Unit unitAt(const char* p, size_t n) {
  Unit unit;
  if (static_cast<unsigned char>(p[0]) >= 0x80) return utf8Unit(reinterpret_cast<const unsigned char*>(p), n);
  unit.length = sgrLength(p, n);
  unit.colours = unit.length > 0;
  unit.begun = unit.length == 0 && sgrBegun(p, n);
  return unit;
}

// Eight bytes at a time: a flag in the high bit of each byte of w that is not plain, exactly
// (no flag carries into the next byte: every sum stays below 0x100).
uint64_t notPlainFlags(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kLow = 0x7f7f7f7f7f7f7f7fULL, kHigh = ~kLow;
  auto zeroFlags = [&](uint64_t x) { return ~(((x & kLow) + kLow) | x) & kHigh; };
  const uint64_t control = ~(((w & kLow) + kOnes * (0x80 - 0x20)) | w) & kHigh;  // under 0x20
  const uint64_t other = (((w & kLow) + kOnes) | w) & kHigh;                    // 0x7f and over
  return (control & ~zeroFlags(w ^ (kOnes * '\r')) & ~zeroFlags(w ^ (kOnes * '\n'))) | other;
}

// The length of the plain text at p, sixteen bytes at a time where the processor has SSE2 (every
// x86-64 does), then a word at a time, up to the first byte that is not.
size_t plainRun(const unsigned char* p, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  // As signed bytes, printable ASCII is above 0x1f and below 0x7f (bytes from 0x80 are negative).
  const __m128i low = _mm_set1_epi8(0x1f), high = _mm_set1_epi8(0x7f);
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
    const __m128i lineEnd = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
    if (_mm_movemask_epi8(_mm_or_si128(printable, lineEnd)) != 0xffff) break;
  }
#endif
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (notPlainFlags(w) != 0) break;
  }
  while (i < n && isPlain(p[i])) ++i;
  return i;
}

// Lines (or rows of wrapped text) that must follow a cut: enough that every row on the screen
// before them has scrolled off, wherever the cursor stood, with some to spare.
size_t linesAfterCut(const ScreenFeed& feed) { return static_cast<size_t>(2 * feed.rows + 2); }

// Held text beyond this is cut down; what cannot be cut goes to the model.
size_t holdLimit(const ScreenFeed& feed) {
  return std::max(kMinHold, 4 * linesAfterCut(feed) * static_cast<size_t>(feed.cols + 1));
}

void cursorMoved(ScreenFeed& feed) {
  feed.feedsToBottom = feed.rows - 1;
  feed.columnBound = kUnknownColumn;
  feed.textColumn = kUnknownTextColumn;
  feed.wrapPending = false;
  feed.rowKnown = false;
}

// ---- holding and cutting plain text ----

// The cursor as the model is left by held text ending with these bytes (colour changes leave
// the cursor where it is).
ScreenFeed::Anchor anchorAfter(const std::string& text, ScreenFeed::Anchor before) {
  using A = ScreenFeed::Anchor;
  bool lineFeed = false;
  size_t end = text.size();
  while (end > 0) {
    if (text[end - 1] == '\n') {
      lineFeed = true;
      --end;
      continue;
    }
    size_t esc = text[end - 1] == 'm' ? text.rfind(kEsc, end - 1) : std::string::npos;
    if (esc != std::string::npos && sgrLength(text.data() + esc, end - esc) == end - esc) {
      end = esc;
      continue;
    }
    break;
  }
  if (end == 0) return before == A::LineStart || !lineFeed ? before : A::None;
  if (text[end - 1] == '\r') return A::LineStart;
  return lineFeed ? A::None : A::AfterPrintable;  // a line feed after text keeps an unknown column
}

void release(ScreenFeed& feed, size_t count, std::string& modelInput) {
  if (count == 0) return;
  std::string part = feed.held.substr(0, count);
  giveText(feed, part, modelInput);
  feed.anchor = anchorAfter(part, feed.anchor);
  feed.held.erase(0, count);
  if (feed.held.empty()) feed.heldColours = feed.heldWide = false;
}

// Whether the colour change at p starts from the default look (its first parameter empty or 0).
bool resetsColours(const char* p) {
  size_t i = 2;
  while (p[i] == '0') ++i;
  return p[i] == ';' || p[i] == 'm';
}

// What the model needs of cut text with colour changes: the changes from the last reset on, so
// it ends with the same colours (rows that scroll in take the background in force).
void keepColours(const std::string& cutText, std::string& modelInput) {
  size_t from = std::string::npos;
  for (size_t at = cutText.find(kEsc); at != std::string::npos; at = cutText.find(kEsc, at + 1))
    if (from == std::string::npos || resetsColours(cutText.data() + at)) from = at;
  for (size_t at = from; at != std::string::npos; at = cutText.find(kEsc, at + 1))
    modelInput.append(cutText, at, sgrLength(cutText.data() + at, cutText.size() - at));
}

// Where a cut leaves the model's cursor: on the bottom row, in `column`, not waiting to wrap.
void putCursorOnBottomRow(ScreenFeed& feed, int column, std::string& modelInput) {
  modelInput += "\x1b[" + std::to_string(feed.rows) + (column > 0 ? ";" + std::to_string(column + 1) : "") + "H";
  feed.feedsToBottom = 0;
  feed.columnBound = column;
  feed.textColumn = column;
  feed.wrapPending = false;
  feed.rowKnown = true;
}

// Text of whole lines: after a carriage return the cursor is at the start of a line, so the lines
// up to a later carriage return can go when enough line feeds follow that one. The lines kept
// scroll every row the screen had off it, wherever the cursor stood: it may as well stand on the
// bottom row, where they must then move it as they would have moved it on its own row (a line
// feed that finds it waiting to wrap moves it down elsewhere, scrolls under it there), and print
// ASCII first (a combining mark could join what the cursor left).
bool cutLines(ScreenFeed& feed, std::string& modelInput) {
  std::string& held = feed.held;
  if (feed.anchor != ScreenFeed::Anchor::LineStart) release(feed, held.find('\r') + 1, modelInput);
  const size_t need = linesAfterCut(feed);
  size_t feeds = 0;
  size_t at = held.size();
  while (at > 0 && feeds < need) {
    if (held[--at] == '\n') ++feeds;
  }
  if (feeds < need) return false;
  size_t cut = held.rfind('\r', at);
  if (cut == std::string::npos) return false;
  // (the line feeds before the carriage return bring the cursor nearer the bottom row)
  auto feedsToBottomAt = [&](size_t at) {
    int left = feed.feedsToBottom;
    for (size_t i = 0; i < at && left > 0; ++i)
      if (held[i] == '\n') --left;
    return left;
  };
  for (int tries = 0;; ++tries) {
    if (printsAsciiFirst(held, cut + 1) && movesAlikeOnAnyRow(feed, held, cut + 1, feedsToBottomAt(cut))) break;
    const size_t earlier = cut == 0 || tries == 8 ? std::string::npos : held.rfind('\r', cut - 1);
    if (earlier == std::string::npos) return false;
    cut = earlier;
  }
  if (feed.heldColours) keepColours(held.substr(0, cut + 1), modelInput);
  held.erase(0, cut + 1);
  putCursorOnBottomRow(feed, 0, modelInput);
  return true;
}

// Lines of text where the feed follows the model's cursor exactly, carriage returns or not (a
// program writing to a raw terminal sends none): they can go up to a line feed after which the
// cursor surely stands on the bottom row, not waiting to wrap, when enough rows follow it; the
// cursor is put where they leave it.
bool cutFollowed(ScreenFeed& feed, std::string& modelInput) {
  const TextCut cut = findTextCut(feed, linesAfterCut(feed));
  if (cut.at == std::string::npos) return false;
  if (feed.heldColours) keepColours(feed.held.substr(0, cut.at), modelInput);
  feed.held.erase(0, cut.at);
  putCursorOnBottomRow(feed, cut.column, modelInput);
  feed.anchor = ScreenFeed::Anchor::None;  // (not at the start of a line)
  return true;
}

// One unbroken run of printable text: it wraps every cols characters once the model has shown
// one of them, so whole screen widths of it can go when enough rows of it follow.
void cutRun(ScreenFeed& feed, std::string& modelInput) {
  if (feed.noAutowrap) return;
  if (feed.anchor != ScreenFeed::Anchor::AfterPrintable) release(feed, 1, modelInput);
  const size_t width = static_cast<size_t>(feed.cols);
  const size_t keep = linesAfterCut(feed) * width;
  if (feed.held.size() <= keep) return;
  feed.held.erase(0, (feed.held.size() - keep) / width * width);
}

void cut(ScreenFeed& feed, std::string& modelInput) {
  if (!cutPossible(feed) || feed.held.empty()) return;
  const std::string& held = feed.held;
  const size_t firstReturn = held.find('\r');
  // Lines that end in carriage returns are cut by them, without following the cursor through
  // them all; line feeds before the first (all of them, when there is none) need it.
  const bool bareLines = firstReturn == std::string::npos
                             ? held.find('\n') != std::string::npos
                             : static_cast<size_t>(std::count(held.begin(), held.begin() + static_cast<long>(firstReturn),
                                                              '\n')) >= linesAfterCut(feed);
  if (bareLines && cutFollowed(feed, modelInput)) return;
  if (firstReturn != std::string::npos) {
    if (!cutLines(feed, modelInput)) cutFollowed(feed, modelInput);
  } else if (!feed.heldColours && !feed.heldWide && !bareLines) cutRun(feed, modelInput);
}

void releaseHeld(ScreenFeed& feed, std::string& modelInput) {
  cut(feed, modelInput);
  release(feed, feed.held.size(), modelInput);
}

// Holds plain text and colour changes.
void hold(ScreenFeed& feed, const char* data, size_t length, bool colours, bool wide, std::string& modelInput) {
  feed.held.append(data, length);
  if (colours) feed.heldColours = true;
  if (wide) feed.heldWide = true;
  const size_t limit = holdLimit(feed);
  if (feed.held.size() < limit) return;
  cut(feed, modelInput);
  if (feed.held.size() > limit / 2) release(feed, feed.held.size(), modelInput);
}

// Bytes that turned out to begin no plain text go the way of any other sequence.
void stepBytes(ScreenFeed& feed, const std::string& bytes, std::string& modelInput) {
  releaseHeld(feed, modelInput);
  for (char c : bytes) stepSequence(feed, static_cast<unsigned char>(c), modelInput);
  feed.anchor = ScreenFeed::Anchor::None;
  cursorMoved(feed);
}

// The last read ended inside a colour change or a character: completes it from the next bytes.
// Returns how many of them it took.
size_t finishPartial(ScreenFeed& feed, const char* data, size_t length, std::string& modelInput) {
  size_t used = 0;
  while (used < length) {
    feed.partial += data[used++];
    const Unit unit = unitAt(feed.partial.data(), feed.partial.size());
    if (unit.length == feed.partial.size()) {
      if (!unit.colours) feed.lastText = feed.partial;
      hold(feed, feed.partial.data(), feed.partial.size(), unit.colours, !unit.colours, modelInput);
      feed.partial.clear();
      return used;
    }
    if (!unit.begun) {
      std::string bytes = std::move(feed.partial);
      feed.partial.clear();
      stepBytes(feed, bytes, modelInput);
      return used;
    }
  }
  return used;
}

}  // namespace

ScreenFeed makeScreenFeed(int rows, int cols) {
  ScreenFeed feed;
  feed.rows = rows;
  feed.cols = cols;
  cursorMoved(feed);
  feed.textColumn = 0;
  feed.rowKnown = true;
  return feed;
}

void flushScreenFeed(ScreenFeed& feed, std::string& modelInput) {
  // What the last read left begun waits where any sequence or character would.
  if (!feed.partial.empty()) {
    std::string bytes = std::move(feed.partial);
    feed.partial.clear();
    stepBytes(feed, bytes, modelInput);
  }
  releaseHeld(feed, modelInput);
  // A sequence still open goes too: controls inside it act at once.
  if (!feed.sequence.empty()) {
    giveSequenceSoFar(feed, modelInput);
    cursorMoved(feed);
  }
}

void feedScreenOutput(ScreenFeed& feed, const char* data, size_t length, std::string& modelInput) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t i = feed.partial.empty() ? 0 : finishPartial(feed, data, length, modelInput);
  auto holdable = [&](size_t at) {
    if (feed.parse != ScreenFeed::Parse::Ground) return false;
    if (isPlain(bytes[at])) return true;
    const Unit unit = unitAt(data + at, length - at);
    return unit.length > 0 || unit.begun;
  };
  while (i < length) {
    if (holdable(i)) {
      const size_t start = i;
      size_t lastChar = std::string::npos, lastLength = 0;  // the last character printed
      bool colours = false, wide = false, begun = false;
      while (i < length) {
        if (isPlain(bytes[i])) {
          const size_t run = i;
          i += plainRun(bytes + i, length - i);
          for (size_t k = i; k > run; --k) {
            if (isAsciiPrintable(bytes[k - 1])) {
              lastChar = k - 1;
              lastLength = 1;
              break;
            }
          }
          continue;
        }
        const Unit unit = unitAt(data + i, length - i);
        if (unit.length == 0) {
          begun = unit.begun;
          break;
        }
        if (unit.colours) {
          colours = true;
        } else {
          wide = true;
          lastChar = i;
          lastLength = unit.length;
        }
        i += unit.length;
      }
      breakUtf8(feed, modelInput);
      if (lastChar != std::string::npos) feed.lastText.assign(data + lastChar, lastLength);
      if (i > start) hold(feed, data + start, i - start, colours, wide, modelInput);
      if (begun) {
        feed.partial.assign(data + i, length - i);
        return;
      }
      continue;
    }
    releaseHeld(feed, modelInput);
    do {
      stepSequence(feed, bytes[i++], modelInput);
    } while (i < length && !holdable(i));
    feed.anchor = ScreenFeed::Anchor::None;
    cursorMoved(feed);
  }
}

bool plainAscii(const char* data, size_t length) {
  return plainRun(reinterpret_cast<const unsigned char*>(data), length) == length;
}

void resizeScreenFeed(ScreenFeed& feed, int rows, int cols) {
  feed.rows = rows;
  feed.cols = cols;
  feed.anchor = ScreenFeed::Anchor::None;  // a resize may move the cursor
  cursorMoved(feed);
}

}  // namespace kor
