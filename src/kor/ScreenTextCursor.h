#pragma once
// Where the screen model's cursor stands after the plain text the screen feed gives it (see
// ScreenFeed.h), followed exactly where the text shows it.
//
// The feed knows the cursor's column on a new screen, after a carriage return and after a cut
// puts the cursor somewhere; from there plain ASCII text moves it predictably: a character
// advances it, a carriage return takes it to the first column, a line feed to the next row or,
// on the bottom row, scrolls the screen under it. After a character in the last column the
// cursor stays there waiting to wrap, and the next character goes to the start of the next row
// first (a scroll on the bottom row). A line feed that moves the cursor ends the wait, one that
// scrolls does not: off the bottom row the next character prints in the last column, on it the
// next character wraps. Any other sequence, a character beyond ASCII (its width varies) or a
// resize loses the column until the next carriage return.
//
// Knowing the column, the feed can cut lines without carriage returns (a program writing to a
// raw terminal) and go on batching lines after one that wraps. Text reaches the model here, in
// those batches where it can.
#include <cstddef>
#include <string>

#include "kor/ScreenFeed.h"

namespace kor {

// A column bound that bounds nothing, and an exact column not known.
constexpr int kUnknownColumn = 1 << 30;
constexpr int kUnknownTextColumn = -1;

// Whether cutting text can be exact at all: the screen scrolls as a whole (no scrolling or side
// margins) and is at least three columns wide (on two, a wide character may wait to wrap in the
// first column, where a carriage return leaves it waiting).
bool cutPossible(const ScreenFeed& feed);

// The model's cursor as text[from, to) given to it leaves it: the exact column, the line feeds
// still to come before it is surely on the bottom row, and the column bound.
void followText(ScreenFeed& feed, const std::string& text, size_t from, size_t to);

// Whether the first thing text from `at` prints is a character of ASCII (a combining mark first
// could join the character the cursor left behind).
bool printsAsciiFirst(const std::string& text, size_t at);

// Whether text from `from`, followed from the first column by a cursor at most feedsToBottom
// line feeds above the bottom row, moves it the same way on every row it may start on: no line
// feed finds it waiting to wrap (or may) before it is surely on the bottom row.
bool movesAlikeOnAnyRow(const ScreenFeed& feed, const std::string& text, size_t from, int feedsToBottom);

// A place in the held text just after a line feed, where the model's cursor would surely stand
// on the bottom row in `column`, not waiting to wrap, with at least `rowsAfter` rows moved down
// after it and a character of ASCII printed before anything else: the text up to it may go, the
// cursor put there.
struct TextCut {
  size_t at = std::string::npos;  // npos: nowhere
  int column = 0;
};
TextCut findTextCut(const ScreenFeed& feed, size_t rowsAfter);

// Gives plain text to the model: lines that cannot wrap in batches once the cursor is on the
// bottom row, the screen scrolled once for each batch.
void giveText(ScreenFeed& feed, const std::string& text, std::string& modelInput);

}  // namespace kor
