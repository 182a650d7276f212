#pragma once
// Rows a full-screen program draws again before anything else happens to them: the emulator
// need not draw them the first time.
#include <cstddef>
#include <string>

namespace kor {

// Leaves out of the emulator's input from `from` on the row drawings that a later one covers
// (see ScreenRedraws.cpp), for a screen of this many columns.
void dropRedrawnRows(std::string& input, size_t from, int cols);

// Whether the input is only colour changes and cursor moves, and short: what the emulator takes
// at a cost that does not grow with the screen (all that a cut of plain text passes on).
bool movesCursorOrPenOnly(const std::string& input);

}  // namespace kor
