#include "kor/ScreenTextCursor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ControlSequence.h"
#include "kor/ScreenSequences.h"
#include "text/Utf8.h"

namespace kor {

namespace {

// The cursor on its way through plain text.
struct Walk {
  int cols = 0;
  bool followable = false;  // text moves the cursor as the header describes
  int column = kUnknownTextColumn;
  bool wrapPending = false;
  int feedsToBottom = 0;
  bool rowKnown = false;  // feedsToBottom is exact
  int bound = kUnknownColumn;
  size_t rows = 0;  // rows moved down: line feeds and wraps (only line feeds where the column is unknown)
};

// Besides what stops a cut, line sizes, autowrap and newline mode change how text moves the
// cursor.
bool followable(const ScreenFeed& feed) {
  return cutPossible(feed) && !feed.noAutowrap && !feed.lineSizes && !feed.newlineMode;
}

Walk startWalk(const ScreenFeed& feed) {
  Walk w;
  w.cols = feed.cols;
  w.followable = followable(feed);
  if (w.followable && feed.textColumn != kUnknownTextColumn) {
    w.column = feed.textColumn;
    w.wrapPending = feed.wrapPending;
  }
  w.feedsToBottom = feed.feedsToBottom;
  w.rowKnown = feed.rowKnown;
  w.bound = feed.columnBound;
  return w;
}

void down(Walk& w, size_t rows) {
  w.feedsToBottom = static_cast<int>(std::max<long long>(0, w.feedsToBottom - static_cast<long long>(rows)));
  w.rows += rows;
}

// n characters of ASCII (n > 0) from a known column: they fill the row and go on at the start of
// the next one, each time the last column is passed.
void print(Walk& w, size_t n) {
  if (!w.wrapPending && static_cast<size_t>(w.column) + n < static_cast<size_t>(w.cols)) {  // (the most usual)
    w.column += static_cast<int>(n);
    return;
  }
  if (w.wrapPending) {
    down(w, 1);
    w.column = 0;
    w.wrapPending = false;
  }
  const size_t last = static_cast<size_t>(w.column) + n - 1;  // the last one's place in the unwrapped line
  const size_t cols = static_cast<size_t>(w.cols);
  down(w, last / cols);
  w.column = static_cast<int>(last % cols);
  if (w.column == w.cols - 1) w.wrapPending = true;
  else ++w.column;
}

void loseColumn(Walk& w) {
  w.bound = w.wrapPending ? kUnknownColumn : w.column;
  w.column = kUnknownTextColumn;
  w.wrapPending = false;
}

// Characters printed where the column is not known: while the bound stays left of the last
// column none of them wrapped, else the row is not known either.
void growBound(Walk& w, size_t columns) {
  if (w.bound != kUnknownColumn && static_cast<size_t>(w.bound) + columns < static_cast<size_t>(w.cols)) {
    w.bound += static_cast<int>(columns);
    return;
  }
  w.bound = kUnknownColumn;
  w.rowKnown = false;
}

// One piece of the text at p[i] (a run of ASCII characters, a control, a colour change or a
// character beyond ASCII, which counts two columns for the bound); returns where the next begins.
size_t advance(Walk& w, const char* p, size_t i, size_t to) {
  const unsigned char c = static_cast<unsigned char>(p[i]);
  if (isAsciiPrintable(c)) {
    size_t j = i + 1;
    while (j < to && isAsciiPrintable(static_cast<unsigned char>(p[j]))) ++j;
    if (w.column != kUnknownTextColumn) print(w, j - i);
    else growBound(w, j - i);
    return j;
  }
  if (c == '\n') {
    // Off the bottom row the line feed moves the cursor, which ends a wait to wrap; on it the
    // screen scrolls and the wait goes on. Where the row is not sure, so is the column.
    if (w.column != kUnknownTextColumn && w.wrapPending && w.feedsToBottom > 0) {
      if (w.rowKnown) w.wrapPending = false;
      else loseColumn(w);
    }
    down(w, 1);
    return i + 1;
  }
  if (c == '\r') {
    w.bound = 0;
    if (w.followable) {
      w.column = 0;
      w.wrapPending = false;
    }
    return i + 1;
  }
  if (c == kEsc) return i + std::max<size_t>(1, sgrLength(p + i, to - i));  // a colour change leaves the cursor
  if (w.column != kUnknownTextColumn) loseColumn(w);
  growBound(w, 2);
  return i + utf8SequenceLength(c);
}

// Follows p[from, to); atLineFeed(after, walk) is told of each line feed passed with the column
// known. Where the column is unknown only a carriage return can tell it: up to one only the line
// feeds count, and the bound while it bounds anything.
template <typename AtLineFeed>
void walk(Walk& w, const char* p, size_t from, size_t to, AtLineFeed atLineFeed) {
  size_t i = from;
  while (i < to) {
    if (w.column == kUnknownTextColumn) {
      const void* found = std::memchr(p + i, '\r', to - i);
      const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - p) : to;
      if (w.bound == kUnknownColumn) {
        const auto lineFeeds = static_cast<size_t>(std::count(p + i, p + end, '\n'));
        if (lineFeeds < end - i) w.rowKnown = false;  // (text between them may have wrapped)
        down(w, lineFeeds);
        i = end;
      }
      while (i < end) i = advance(w, p, i, end);
      if (end < to) i = advance(w, p, end, to);
      continue;
    }
    const bool lineFeed = p[i] == '\n';
    i = advance(w, p, i, to);
    if (lineFeed && w.column != kUnknownTextColumn) atLineFeed(i, w);
  }
  if (w.column != kUnknownTextColumn) w.bound = w.wrapPending ? kUnknownColumn : w.column;
}

// Where following the held text place by place can begin: the place to cut is after the line
// feed with rowsAfter more after it, or later. Once the cursor is surely on the bottom row, lines
// of ASCII characters without carriage returns move it by their count of characters alone (a line
// feed there scrolls under it and leaves it as it was): up to that line feed they are counted,
// not followed, where the held text has no colour changes or characters beyond ASCII.
size_t skipToTail(Walk& w, const ScreenFeed& feed, size_t rowsAfter) {
  if (feed.heldColours || feed.heldWide) return 0;
  const char* p = feed.held.data();
  size_t tail = feed.held.size(), feeds = 0;
  while (tail > 0 && feeds <= rowsAfter)
    if (p[--tail] == '\n') ++feeds;
  if (feeds <= rowsAfter) return 0;
  Walk fast = w;
  size_t at = 0;
  while (at < tail && fast.feedsToBottom > 0 && fast.column != kUnknownTextColumn) at = advance(fast, p, at, tail);
  if (at >= tail || fast.column == kUnknownTextColumn || std::memchr(p + at, '\r', tail - at) != nullptr) return 0;
  const auto lineFeeds = static_cast<size_t>(std::count(p + at, p + tail, '\n'));
  if (tail - at > lineFeeds) print(fast, tail - at - lineFeeds);
  fast.rows += lineFeeds;
  w = fast;
  return tail;
}

}  // namespace

bool cutPossible(const ScreenFeed& feed) { return !feed.scrollMargins && !feed.sideMargins && feed.cols >= 3; }

bool printsAsciiFirst(const std::string& text, size_t at) {
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '\r' || c == '\n') {
      ++at;
    } else if (c == kEsc) {
      const size_t length = sgrLength(text.data() + at, text.size() - at);
      if (length == 0) return false;
      at += length;
    } else {
      return isAsciiPrintable(c);
    }
  }
  return false;
}

bool movesAlikeOnAnyRow(const ScreenFeed& feed, const std::string& text, size_t from, int feedsToBottom) {
  Walk w;
  w.cols = feed.cols;
  w.followable = followable(feed);
  w.column = w.followable ? 0 : kUnknownTextColumn;
  w.bound = 0;
  w.feedsToBottom = feedsToBottom;
  for (size_t i = from; i < text.size() && w.feedsToBottom > 0;) {
    if (text[i] == '\n' && (w.column == kUnknownTextColumn ? w.bound == kUnknownColumn : w.wrapPending)) return false;
    i = advance(w, text.data(), i, text.size());
  }
  return w.feedsToBottom == 0;
}

void followText(ScreenFeed& feed, const std::string& text, size_t from, size_t to) {
  Walk w = startWalk(feed);
  walk(w, text.data(), from, to, [](size_t, const Walk&) {});
  feed.textColumn = w.column;
  feed.wrapPending = w.wrapPending;
  feed.feedsToBottom = w.feedsToBottom;
  feed.rowKnown = w.rowKnown;
  feed.columnBound = w.bound;
}

void noteModelCursor(ScreenFeed& feed, int row, int column) {
  feed.feedsToBottom = std::max(0, feed.rows - 1 - row);
  feed.rowKnown = true;
  if (column + 2 < feed.cols) {  // (left of the last two columns nothing waits to wrap)
    feed.textColumn = column;
    feed.wrapPending = false;
    feed.columnBound = column;
  } else if (feed.textColumn != column) {
    feed.textColumn = kUnknownTextColumn;
    feed.wrapPending = false;
  }
}

TextCut findTextCut(const ScreenFeed& feed, size_t rowsAfter) {
  struct Place {
    size_t at;
    size_t rows;
    int column;
  };
  Walk w = startWalk(feed);
  if (w.column == kUnknownTextColumn) return TextCut();
  const size_t from = skipToTail(w, feed, rowsAfter);
  // Each place is a row further on, so the last one with enough rows after it is among the last
  // rowsAfter + 1: only so many are kept (and as many again, should some print no ASCII first).
  std::vector<Place> places(2 * rowsAfter + 2);
  size_t next = 0, count = 0;
  walk(w, feed.held.data(), from, feed.held.size(), [&](size_t after, const Walk& now) {
    if (now.feedsToBottom > 0 || now.wrapPending) return;
    places[next] = Place{after, now.rows, now.column};
    if (++next == places.size()) next = 0;
    ++count;
  });
  for (size_t k = 0; k < std::min(count, places.size()); ++k) {
    next = next == 0 ? places.size() - 1 : next - 1;
    const Place& place = places[next];
    if (w.rows - place.rows < rowsAfter || !printsAsciiFirst(feed.held, place.at)) continue;
    TextCut cut;
    cut.at = place.at;
    cut.column = place.column;
    return cut;
  }
  return TextCut();
}

// ---- giving text to the model ----

namespace {

// Once the model's cursor is on the bottom row, every line feed it takes scrolls its whole
// screen, a move of every cell. Lines that cannot wrap go to it in batches instead: the screen
// scrolled up once for the batch (SU) and the cursor put back up as many rows (CUU), so that the
// line feeds only move it down. A line feed brings in a row blank in the pen in force then, so a
// row is erased again (EL 2) where a colour change may have come since the batch scrolled. A
// line cannot wrap when it ends before the last column, counting two columns for a character
// beyond ASCII; none may begin with one (a combining mark there would join the character before
// the line feed, which the emulator finds where its cursor was). The exact column, where the feed
// knows it, lets batches go on after a line that wraps.

// One past the line feed of the line from `from` when the line cannot wrap, else npos; the
// column bound is carried on, and colours set when the line has a colour change.
size_t unwrappedLineEnd(const ScreenFeed& feed, const std::string& text, size_t from, int& column, bool& colours) {
  bool begun = false;  // a character printed in this line
  for (size_t i = from; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') return i + 1;
    if (c == kEsc) {
      colours = true;
      i += std::max<size_t>(1, sgrLength(text.data() + i, text.size() - i));
      continue;
    }
    if (c == '\r') {
      column = 0;
    } else {
      if (c >= 0x80 && !begun) return std::string::npos;
      begun = true;
      column += c >= 0x80 ? 2 : 1;
      if (column > feed.cols - 1) return std::string::npos;
    }
    i += c >= 0x80 ? utf8SequenceLength(c) : 1;
  }
  return std::string::npos;
}

void giveAsIs(ScreenFeed& feed, const std::string& text, size_t from, size_t to, std::string& modelInput) {
  modelInput.append(text, from, to - from);
  followText(feed, text, from, to);
}

}  // namespace

void giveText(ScreenFeed& feed, const std::string& text, std::string& modelInput) {
  const bool batches = cutPossible(feed) && !feed.lineSizes && !feed.noAutowrap && feed.rows > 2;
  size_t at = 0;
  while (at < text.size()) {
    const size_t lineFeed = text.find('\n', at);
    const size_t lineEnd = lineFeed == std::string::npos ? text.size() : lineFeed + 1;
    if (!batches || feed.feedsToBottom > 0 || feed.columnBound > feed.cols) {
      giveAsIs(feed, text, at, lineEnd, modelInput);
      at = lineEnd;
      continue;
    }
    std::vector<std::pair<size_t, bool>> lines;  // each line's end, and whether to erase its row again
    int column = feed.columnBound;
    bool colours = false;
    for (size_t from = at; lines.size() < static_cast<size_t>(feed.rows - 1);) {
      const size_t end = unwrappedLineEnd(feed, text, from, column, colours);
      if (end == std::string::npos) break;
      lines.emplace_back(end, colours);
      from = end;
    }
    // (Nor may the text after the batch, which the emulator would take where its line feeds
    // scrolled under the cursor and left it in place.)
    while (!lines.empty() && !printsAsciiFirst(text, lines.back().first)) lines.pop_back();
    if (lines.size() < 2) {
      giveAsIs(feed, text, at, lineEnd, modelInput);
      at = lineEnd;
      continue;
    }
    const std::string count = std::to_string(lines.size());
    modelInput += "\x1b[" + count + "S\x1b[" + count + "A";
    const size_t batch = at;
    for (const auto& [end, erase] : lines) {
      modelInput.append(text, at, end - at);
      if (erase) modelInput += "\x1b[2K";
      at = end;
    }
    followText(feed, text, batch, at);  // (the batch leaves the cursor as the lines alone would)
  }
}

}  // namespace kor
