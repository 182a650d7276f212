#pragma once
// The emulator's cells and pen as text and SGR sequences.
#include <vterm.h>

#include <string>

namespace kor {

// One row of the screen, without trailing blanks; with attributes, the row carries SGR
// sequences for its colours and attributes, starting from the default and ending back at it.
std::string renderRow(VTermScreen* screen, int row, int cols, bool attributes);

// The pen (colours and attributes) in force, as SGR sequences from the default.
std::string penSequences(VTermState* state);

}  // namespace kor
