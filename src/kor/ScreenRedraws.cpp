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

// A plain control sequence at p: ESC [ parameters (digits, ';', ':') final. Returns its length
// (0 when there is none) and its final, parameters in `params` (at most a few, each short).
size_t plainCsi(const std::string& in, size_t p, char& final, std::vector<long>& params) {
  if (p + 2 >= in.size() || in[p] != kEsc || in[p + 1] != '[') return 0;
  params.assign(1, -1);
  size_t digits = 0;
  for (size_t i = p + 2; i < in.size() && i - p < 64; ++i) {
    const char c = in[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 5) return 0;
      params.back() = (params.back() < 0 ? 0 : params.back() * 10) + (c - '0');
    } else if (c == ';' || c == ':') {
      if (params.size() >= 16) return 0;
      params.push_back(-1);
      digits = 0;
    } else if (c >= 0x40 && c <= 0x7e) {
      final = c;
      return i + 1 - p;
    } else {
      return 0;
    }
  }
  return 0;
}

// A row's drawing at p: its end, the row, whether it prints, and its colour changes; 0 when
// there is none.
struct Drawing {
  size_t end = 0;
  long row = 0;
  bool prints = false;
  std::string colours;
};

Drawing drawingAt(const std::string& in, size_t p, int cols) {
  Drawing drawing;
  char final = 0;
  std::vector<long> params;
  size_t n = plainCsi(in, p, final, params);
  if (n == 0 || final != 'H' || params.size() > 2 || (params.size() == 2 && params[1] > 1)) return drawing;
  const long row = std::max(1L, params[0]);
  int printed = 0;
  for (size_t i = p + n; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x20 && c <= 0x7e) {
      if (++printed > cols - 1) return drawing;  // (the last column: the text may wrap)
      ++i;
      continue;
    }
    n = plainCsi(in, i, final, params);
    if (n == 0) return drawing;
    if (final == 'm') {
      drawing.colours.append(in, i, n);
      i += n;
      continue;
    }
    if (final == 'K' && params.size() == 1 && params[0] <= 0) {
      drawing.end = i + n;
      drawing.row = row;
      drawing.prints = printed > 0;
      return drawing;
    }
    return drawing;
  }
  return drawing;
}

}  // namespace

void dropRedrawnRows(std::string& input, size_t from, int cols) {
  struct Dropped {
    size_t start, end;
    std::string colours;
  };
  std::vector<Dropped> dropped;
  std::unordered_map<long, Dropped> lastDrawing;  // each row's last drawing in this stretch
  bool printed = false;  // a drawing printed in this stretch
  std::vector<long> params;
  for (size_t i = from; i < input.size();) {
    if (input[i] == kEsc) {
      Drawing drawing = drawingAt(input, i, cols);
      if (drawing.end) {
        auto earlier = lastDrawing.find(drawing.row);
        if (earlier != lastDrawing.end() && drawing.prints) dropped.push_back(std::move(earlier->second));
        if (printed || !drawing.prints) lastDrawing[drawing.row] = Dropped{i, drawing.end, std::move(drawing.colours)};
        else lastDrawing.erase(drawing.row);
        printed = printed || drawing.prints;
        i = drawing.end;
        continue;
      }
      char final = 0;
      const size_t n = plainCsi(input, i, final, params);
      if (n && (final == 'm' || final == 'H')) {  // a colour change or a cursor move alone
        i += n;
        continue;
      }
    }
    lastDrawing.clear();
    printed = false;
    ++i;
  }
  if (dropped.empty()) return;
  std::sort(dropped.begin(), dropped.end(), [](const Dropped& a, const Dropped& b) { return a.start < b.start; });
  std::string kept(input, 0, from);
  size_t at = from;
  for (const Dropped& d : dropped) {
    kept.append(input, at, d.start - at);
    kept += d.colours;
    at = d.end;
  }
  kept.append(input, at, std::string::npos);
  input.swap(kept);
}

}  // namespace kor
