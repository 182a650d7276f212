#pragma once
// Rows a full-screen program draws again before anything else happens to them, and screens it
// fills or clears again: the emulator need not draw them the first time.
#include <cstddef>
#include <string>

namespace kor {

// Leaves out of the emulator's input from `from` on the row drawings that a later one covers
// (see ScreenRedraws.cpp), for a screen of this many columns.
void dropRedrawnRows(std::string& input, size_t from, int cols);

// Leaves out of the emulator's input from `from` on what a later fill or clear of the whole
// screen (DECALN, ED 2) covers before anything else could see it (see ScreenRedraws.cpp): a
// program that fills or clears a large screen again and again costs the emulator one of them.
void dropClearedDrawing(std::string& input, size_t from);

// Whether the input is only colour changes and cursor moves, and short: what the emulator takes
// at a cost that does not grow with the screen (all that a cut of plain text passes on).
bool movesCursorOrPenOnly(const std::string& input);

}  // namespace kor
