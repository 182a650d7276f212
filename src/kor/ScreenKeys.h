#pragma once
// What the emulator says about keys: the screen model asks it, after output that may have
// changed them, how a terminal would now send cursor and keypad keys.
#include <vterm.h>

#include "kor/Screen.h"

namespace kor {

// The emulator's answers to queries (cursor position, device attributes) go nowhere.
void dropEmulatorAnswers(VTerm* vt);

// The key modes the program set, however it set them (its own sequences, a reset, a saved state).
KeyModes askKeyModes(VTerm* vt);

}  // namespace kor
