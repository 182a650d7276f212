// Full-screen programs redraw row after row, each from its first column to an erase to the end
// of the row: a cursor move to the row's start (CUP r;1), text and colour changes that stop short
// of the last column, and an erase (EL). Such a drawing leaves nothing of what the row showed
// before. When the same row is drawn so again later in the emulator's input, with nothing between
// but such drawings, colour changes and cursor moves, the earlier drawing shows nowhere and is
// left out, all but its colour changes (the pen in force afterwards, and so what the later
// erases leave, depends on them). Anything else in between (other sequences, text elsewhere,
// controls) ends the stretch: it may move rows or read the cursor. A drawing that prints nothing
// covers nothing, so the last character printed is always kept (a repeat, REP, repeats it); nor
// is the first drawing that prints in a stretch left out (a single shift before the stretch
// applies to its first character).
//
// The input is what the screen feed passes on: every sequence whole, strings ended before an
// escape, so an escape always begins a sequence here.
#include "kor/ScreenRedraws.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace kor {

namespace {

constexpr char kEsc = '\x1b';

// A plain control sequence at p: ESC [ parameters (digits, ';', ':') final. Its length (0 when
// there is none); its final, how many parameters it has and the first two (-1 when empty).
struct Csi {
  size_t length = 0;
  char final = 0;
  int count = 0;
  long params[2] = {-1, -1};
};

Csi plainCsi(const std::string& in, size_t p) {
  Csi csi;
  if (p + 2 >= in.size() || in[p] != kEsc || in[p + 1] != '[') return csi;
  int count = 1;
  size_t digits = 0;
  for (size_t i = p + 2; i < in.size() && i - p < 64; ++i) {
    const char c = in[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 5) return csi;
      if (count <= 2) {
        long& param = csi.params[count - 1];
        param = (param < 0 ? 0 : param * 10) + (c - '0');
      }
    } else if (c == ';' || c == ':') {
      if (++count > 16) return csi;
      digits = 0;
    } else if (c >= 0x40 && c <= 0x7e) {
      csi.length = i + 1 - p;
      csi.final = c;
      csi.count = count;
      return csi;
    } else {
      return csi;
    }
  }
  return csi;
}

// A row's drawing at p: its end (0 when there is none), the row, and whether it prints.
struct Drawing {
  size_t end = 0;
  long row = 0;
  bool prints = false;
};

Drawing drawingAt(const std::string& in, size_t p, int cols) {
  Drawing drawing;
  Csi csi = plainCsi(in, p);
  if (csi.length == 0 || csi.final != 'H' || csi.count > 2 || (csi.count == 2 && csi.params[1] > 1)) return drawing;
  const long row = std::max(1L, csi.params[0]);
  int printed = 0;
  for (size_t i = p + csi.length; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x20 && c <= 0x7e) {
      if (++printed > cols - 1) return drawing;  // (the last column: the text may wrap)
      ++i;
      continue;
    }
    csi = plainCsi(in, i);
    if (csi.length && csi.final == 'm') {
      i += csi.length;
      continue;
    }
    if (csi.length && csi.final == 'K' && csi.count == 1 && csi.params[0] <= 0) {
      drawing.end = i + csi.length;
      drawing.row = row;
      drawing.prints = printed > 0;
    }
    return drawing;
  }
  return drawing;
}

// The colour changes of the drawing in [from, to).
void appendColours(const std::string& in, size_t from, size_t to, std::string& out) {
  for (size_t i = from; i < to;) {
    const Csi csi = in[i] == kEsc ? plainCsi(in, i) : Csi{};
    if (csi.length && csi.final == 'm') out.append(in, i, csi.length);
    i += csi.length ? csi.length : 1;
  }
}

// The length of the colour change or cursor move alone (CSI m or H) at `at`, or 0.
size_t penOrCursorLength(const std::string& input, size_t at) {
  const Csi csi = plainCsi(input, at);
  return csi.final == 'm' || csi.final == 'H' ? csi.length : 0;
}

}  // namespace

bool movesCursorOrPenOnly(const std::string& input) {
  constexpr size_t kMost = 256;
  if (input.size() > kMost) return false;
  for (size_t i = 0; i < input.size();) {
    const size_t length = penOrCursorLength(input, i);
    if (!length) return false;
    i += length;
  }
  return true;
}

void dropRedrawnRows(std::string& input, size_t from, int cols) {
  struct Span {
    size_t start, end;
  };
  std::vector<Span> dropped;
  std::unordered_map<long, Span> lastDrawing;  // each row's last drawing in this stretch
  bool printed = false;                        // a drawing printed in this stretch
  for (size_t i = from; i < input.size();) {
    if (input[i] == kEsc) {
      const Drawing drawing = drawingAt(input, i, cols);
      if (drawing.end) {
        auto earlier = lastDrawing.find(drawing.row);
        if (earlier != lastDrawing.end() && drawing.prints) dropped.push_back(earlier->second);
        if (printed || !drawing.prints) lastDrawing[drawing.row] = Span{i, drawing.end};
        else lastDrawing.erase(drawing.row);
        printed = printed || drawing.prints;
        i = drawing.end;
        continue;
      }
      const size_t length = penOrCursorLength(input, i);
      if (length) {  // a colour change or a cursor move alone
        i += length;
        continue;
      }
    }
    if (!lastDrawing.empty()) lastDrawing.clear();
    printed = false;
    ++i;
  }
  if (dropped.empty()) return;
  std::sort(dropped.begin(), dropped.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::string kept(input, 0, from);
  kept.reserve(input.size());
  size_t at = from;
  for (const Span& d : dropped) {
    kept.append(input, at, d.start - at);
    appendColours(input, d.start, d.end, kept);
    at = d.end;
  }
  kept.append(input, at, std::string::npos);
  input.swap(kept);
}

}  // namespace kor
