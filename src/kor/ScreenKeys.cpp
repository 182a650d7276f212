// The key-mode probe: the emulator is asked what a terminal would send now for Up and for keypad
// 0, and its answers are read instead of the program's being guessed from sequences.
#include "kor/ScreenKeys.h"

#include <string>

namespace kor {

namespace {

// The emulator answers queries (cursor position, device attributes) as a terminal would; the
// session's programs get their answers from an attached terminal, if any, never from here.
void dropAnswer(const char*, size_t, void*) {}

void keepAnswer(const char* bytes, size_t length, void* into) {
  static_cast<std::string*>(into)->append(bytes, length);
}

}  // namespace

void dropEmulatorAnswers(VTerm* vt) { vterm_output_set_callback(vt, dropAnswer, nullptr); }

KeyModes askKeyModes(VTerm* vt) {
  std::string up, keypadZero;
  vterm_output_set_callback(vt, keepAnswer, &up);
  vterm_keyboard_key(vt, VTERM_KEY_UP, VTERM_MOD_NONE);
  vterm_output_set_callback(vt, keepAnswer, &keypadZero);
  vterm_keyboard_key(vt, VTERM_KEY_KP_0, VTERM_MOD_NONE);
  dropEmulatorAnswers(vt);
  KeyModes modes;
  modes.cursorKeys = up == "\x1bOA";
  modes.keypad = keypadZero == "\x1bOp";
  return modes;
}

}  // namespace kor
