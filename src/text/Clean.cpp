/*
 * Turns terminal bytes into plain lines with a state machine: feed hands runs of shown bytes to
 * text and controls to control, and walks the escape states, dropping each sequence, of which only
 * CSI K acts. The open line is line with a byte cursor, column, plus pendingSpaces; endLine moves
 * it into finished, and finish returns both and resets every field.
 */
#include "text/Clean.h"

namespace kor {

namespace {

constexpr unsigned char kEscByte = 0x1b;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1a;
constexpr size_t kParamsKept = 16;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
// Bytes a terminal shows: printable ASCII, tabs, and everything from 0x80 (UTF-8).
bool isShown(unsigned char c) { return (c >= 0x20 && c != 0x7f) || c == '\t'; }

}  // namespace

void TextCleaner::endLine() {
  finished += line;
  finished += '\n';
  line.clear();
  column = 0;
  pendingSpaces = 0;
}

// ESC [ K (to the end), ESC [ 1 K (to the cursor), ESC [ 2 K (the whole line).
void TextCleaner::eraseInLine() {
  if (csiParams.empty() || csiParams == "0") {
    line.resize(column);
    return;
  }
  if (csiParams != "1" && csiParams != "2") return;
  // Cells counts the characters before the cursor, one per byte that starts one, plus pending
  // spaces. Mode 2 empties the line but keeps all of them pending, so a line erased whole and
  // never rewritten ends up empty. Mode 1 turns the bytes before the cursor into one space per
  // character, so "hé" (three bytes, column 3) becomes two spaces at column 2.
  size_t cells = pendingSpaces;
  for (size_t i = 0; i < column; ++i)
    if (!isContinuation(static_cast<unsigned char>(line[i]))) ++cells;
  if (csiParams == "2") {
    line.clear();
    column = 0;
    pendingSpaces = cells;
  } else {
    line.replace(0, column, std::string(cells - pendingSpaces, ' '));
    column = cells - pendingSpaces;
  }
}

void TextCleaner::control(unsigned char c) {
  switch (c) {
    case '\n': endLine(); break;
    case '\r':
      column = 0;
      pendingSpaces = 0;
      break;
    case '\b':
      // A pending space is taken back first; otherwise the cursor steps back over continuation
      // bytes to where the previous character starts.
      if (pendingSpaces > 0) {
        --pendingSpaces;
      } else if (column > 0) {
        --column;
        while (column > 0 && isContinuation(static_cast<unsigned char>(line[column]))) --column;
      }
      break;
    default: break;  // bells and the other controls show nothing
  }
}

// Shown bytes at the cursor: appended at the line's end, else written over what is there, one
// character for one.
void TextCleaner::text(const char* p, size_t n) {
  // Pending spaces become real only now that text lands after them.
  if (pendingSpaces > 0) {
    line.insert(column, pendingSpaces, ' ');
    column += pendingSpaces;
    pendingSpaces = 0;
  }
  // A lead byte replaces a whole old character, continuation bytes included, and a continuation
  // byte is inserted after it: "é" (C3 A9) written over "abc" at column 0 gives C3 A9 "bc" at
  // column 2.
  size_t i = 0;
  for (; i < n && column < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (isContinuation(c)) {
      line.insert(column, 1, static_cast<char>(c));
    } else {
      size_t old = 1;
      while (column + old < line.size() && isContinuation(static_cast<unsigned char>(line[column + old]))) ++old;
      line.replace(column, old, 1, static_cast<char>(c));
    }
    ++column;
  }
  if (i < n) {
    line.append(p + i, n - i);
    column = line.size();
  }
}

bool TextCleaner::interruptsSequence(unsigned char c) {
  if (c == kEscByte) {
    state = kEsc;
  } else if (c == kCan || c == kSub) {
    state = kText;
  } else if (c < 0x20) {
    control(c);
  } else {
    return false;
  }
  return true;
}

void TextCleaner::feed(const char* data, size_t length) {
  const char* p = data;
  const char* end = data + length;
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (state) {
      case kText: {
        const char* run = p;
        while (run < end && isShown(static_cast<unsigned char>(*run))) ++run;
        if (run > p) {
          text(p, static_cast<size_t>(run - p));
          p = run;
          continue;
        }
        if (c == kEscByte) state = kEsc;
        else control(c);
        break;
      }
      case kEsc:
        if (c == '[') {
          state = kCsi;
          csiParams.clear();
        } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
          state = kString;
          stringIsOsc = c == ']';
        } else if (c >= 0x20 && c <= 0x2f) {
          state = kEscIntermediate;  // a charset designation and the like: one more byte
        } else if (!interruptsSequence(c)) {
          state = kText;
          if (c >= 0x80) continue;  // not a sequence after all: the byte is text
        }
        break;
      case kEscIntermediate:
        if (c >= 0x20 && c <= 0x2f) {
        } else if (!interruptsSequence(c)) {
          state = kText;
          if (c >= 0x80) continue;
        }
        break;
      case kCsi:
        if (c >= 0x20 && c <= 0x3f) {
          if (csiParams.size() < kParamsKept) csiParams += static_cast<char>(c);
        } else if (c >= 0x40 && c <= 0x7e) {
          if (c == 'K') eraseInLine();
          state = kText;
        } else if (!interruptsSequence(c)) {
          state = kText;
          continue;
        }
        break;
      case kString: {
        // The body is dropped up to its terminator: BEL (for OSC), ESC \, or a cancel.
        const char* q = p;
        while (q < end) {
          const unsigned char b = static_cast<unsigned char>(*q);
          if (b == kBel || b == kEscByte || b == kCan || b == kSub) break;
          ++q;
        }
        p = q;
        // A body cut off by the end of the input stays in kString, so the next feed goes on
        // dropping it.
        if (p == end) return;
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b == kEscByte) state = kStringEsc;
        else if (b != kBel || stringIsOsc) state = kText;
        break;
      }
      case kStringEsc:
        if (c == '\\') {
          state = kText;
        } else {
          state = kEsc;  // the ESC opens the next sequence
          continue;
        }
        break;
    }
    ++p;
  }
}

std::string TextCleaner::finish() {
  std::string all = std::move(finished);
  all += line;
  finished.clear();
  line.clear();
  column = 0;
  pendingSpaces = 0;
  csiParams.clear();
  state = kText;
  return all;
}

std::string cleanText(const std::string& bytes) {
  TextCleaner cleaner;
  cleaner.finished.reserve(bytes.size());
  cleaner.feed(bytes);
  return cleaner.finish();
}

}  // namespace kor
