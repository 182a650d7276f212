#pragma once
// What the emulator says about keys: the screen model asks it, after output that may have
// changed them, how a terminal would now send cursor and keypad keys.
#include <vterm.h>

#include <cstddef>
#include <string>

#include "kor/Screen.h"

namespace kor {

// The emulator's answers to queries (cursor position, device attributes) are appended to
// `answers`, for the terminal's programs.
void keepEmulatorAnswers(VTerm* vt, std::string& answers);

// Follows the emulator's input for what could change the key modes: every sequence but the
// control sequences that only move the cursor, edit the screen or set colours (with plain
// numeric parameters). A sequence may end in a later piece of input than the one it began in.
struct KeyModeWatch {
  enum class State : unsigned char { Ground, Escape, PlainCsi, OtherCsi, C1Lead };
  State state = State::Ground;
};
// Whether the emulator must be asked again after taking these bytes.
bool mayChangeKeyModes(KeyModeWatch& watch, const char* bytes, size_t length);

// Follows the emulator's input for a switch to the alternate screen (DEC private mode 1047
// or 1049 set, the emulator's only ways there), wherever the input is split.
struct AlternateScreenWatch {
  enum class State : unsigned char { Ground, Escape, Csi, Private };
  State state = State::Ground;
  long param = 0;
  bool asked = false;  // one of those modes is among the parameters so far
};
// Whether these bytes set one of those modes (the emulator must have the screen before it
// takes them).
bool switchesToAlternateScreen(AlternateScreenWatch& watch, const char* bytes, size_t length);

// The key modes the program set, however it set them (its own sequences, a reset, a saved state);
// the emulator's answers go to `answers` again afterwards.
KeyModes askKeyModes(VTerm* vt, std::string& answers);

}  // namespace kor
