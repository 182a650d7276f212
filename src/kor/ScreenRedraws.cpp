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
// A fill of the whole screen (DECALN, ESC # 8) or a clear of it (ED 2) likewise leaves nothing
// of the cells before it, nor does it move the cursor. Before one, with nothing between but
// text, line feeds, carriage returns, backspaces and tabs, cursor moves, erases and colour
// changes (none of which changes a mode, a margin or a character set, or reads anything), what
// came before the last cursor placement (CUP) is left out, all but its colour changes and its
// last character (a repeat after the clear repeats it), and so is every earlier fill or clear.
//
// The input is what the screen feed passes on: every sequence whole, strings ended before an
// escape, so an escape always begins a sequence here.
#include "kor/ScreenRedraws.h"

#include <algorithm>
#include <cstring>
#include <string_view>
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

namespace {

// What an item of the emulator's input does, for dropClearedDrawing.
enum class Item {
  kOther,   // anything else: it ends the stretch
  kCells,   // text, controls, cursor moves and erases: cells and the cursor
  kPlaced,  // a cursor placement (CUP): the cursor, wherever it was
  kPen,     // a colour change
  kCover,   // a fill or clear of the whole screen
};

struct ItemAt {
  Item item = Item::kOther;
  size_t length = 1;
  bool prints = false;  // a character
};

ItemAt itemAt(const std::string& in, size_t p) {
  const unsigned char c = static_cast<unsigned char>(in[p]);
  if (c == '\r' || c == '\n' || c == '\b' || c == '\t') return {Item::kCells, 1, false};
  if ((c >= 0x20 && c < 0x7f) || c >= 0xc3 || (c == 0xc2 && p + 1 < in.size() && static_cast<unsigned char>(in[p + 1]) >= 0xa0)) {
    size_t length = 1;  // (the feed passes UTF-8 in whole sequences)
    while (c >= 0x80 && p + length < in.size() && (static_cast<unsigned char>(in[p + length]) & 0xc0) == 0x80) ++length;
    return {Item::kCells, length, true};
  }
  if (c != kEsc) return {};  // other controls, C1 controls among them
  if (in.compare(p, 3, "\x1b#8") == 0) return {Item::kCover, 3, false};
  const Csi csi = plainCsi(in, p);
  if (!csi.length) return {};
  if (csi.final == 'm') return {Item::kPen, csi.length, false};
  if ((csi.final == 'H' || csi.final == 'f') && csi.count <= 2) return {Item::kPlaced, csi.length, false};
  if (csi.final == 'J' && csi.count == 1 && csi.params[0] == 2) return {Item::kCover, csi.length, false};
  if (std::strchr("ABCDEFGJKXPd`ae", csi.final)) return {Item::kCells, csi.length, false};
  return {};
}

struct Span {
  size_t start, end;
  bool keepsPen;  // its colour changes and last character stay
};

}  // namespace

void dropClearedDrawing(std::string& input, size_t from) {
  // Most input has neither: it is passed over at the cost of a search.
  const std::string_view appended(input.data() + from, input.size() - from);
  if (appended.find("\x1b#8") == std::string_view::npos && appended.find("\x1b[2J") == std::string_view::npos) return;
  std::vector<Span> dropped;
  size_t stretch = from;                   // where the stretch began (or its last cover)
  size_t placed = std::string::npos;       // its last cursor placement
  std::vector<std::pair<size_t, size_t>> covers;  // its covers since then
  for (size_t i = from; i < input.size();) {
    const ItemAt at = itemAt(input, i);
    if (at.item == Item::kOther) {
      // Its length is not known here (a private mode, a string, a C1 sequence): nothing before
      // the next escape is left out, which begins the next sequence.
      const size_t next = input.find(kEsc, i + 1);
      stretch = next == std::string::npos ? input.size() : next;
      placed = std::string::npos;
      covers.clear();
      i = stretch;
      continue;
    } else if (at.item == Item::kPlaced) {
      placed = i;
      covers.clear();
    } else if (at.item == Item::kCover) {
      if (placed != std::string::npos && placed > stretch) dropped.push_back(Span{stretch, placed, true});
      for (const auto& cover : covers) dropped.push_back(Span{cover.first, cover.second, false});
      stretch = i;
      placed = std::string::npos;
      covers.assign(1, {i, i + at.length});
    }
    i += at.length;
  }
  if (dropped.empty()) return;
  std::sort(dropped.begin(), dropped.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::string kept(input, 0, from);
  kept.reserve(input.size());
  size_t at = from;
  for (const Span& d : dropped) {
    kept.append(input, at, d.start - at);
    if (d.keepsPen) {
      appendColours(input, d.start, d.end, kept);
      size_t last = std::string::npos, lastLength = 0;
      for (size_t i = d.start; i < d.end;) {
        const ItemAt item = itemAt(input, i);
        if (item.prints) last = i, lastLength = item.length;
        i += item.length;
      }
      if (last != std::string::npos) kept.append(input, last, lastLength);
    }
    at = d.end;
  }
  kept.append(input, at, std::string::npos);
  input.swap(kept);
}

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
