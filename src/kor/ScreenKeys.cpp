// The key-mode probe: the emulator is asked what a terminal would send now for Up and for keypad
// 0, and its answers are read instead of the program's being guessed from sequences.
#include "kor/ScreenKeys.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kor {

namespace {

void keepAnswer(const char* bytes, size_t length, void* into) {
  static_cast<std::string*>(into)->append(bytes, length);
}

// Finals of control sequences that leave the key modes alone when their parameters are plain
// numbers: cursor moves, edits, erases, scrolling, margins, colours, reports.
bool keepsKeyModes(unsigned char final) { return final < 0x80 && std::strchr("@ABCDEFGHIJKLMPSTXZ`abcdefgmnr", final); }

}  // namespace

bool mayChangeKeyModes(KeyModeWatch& watch, const char* bytes, size_t length) {
  using S = KeyModeWatch::State;
  bool changed = false;
  for (size_t i = 0; i < length; ++i) {
    if (watch.state == S::Ground) {  // (text up to the next escape is skipped)
      const void* escape = std::memchr(bytes + i, 0x1b, length - i);
      if (!escape) break;
      i = static_cast<size_t>(static_cast<const char*>(escape) - bytes);
    }
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (watch.state) {
      case S::Ground:
        if (c == 0x1b) watch.state = S::Escape;
        else if (c == 0xc2) watch.state = S::C1Lead;  // (a C1 control in UTF-8 may start a sequence)
        break;
      case S::Escape:
        if (c == '[') {
          watch.state = S::PlainCsi;
        } else if (c != 0x1b) {
          changed = true;  // any other escape: a reset, keypad modes, a restored cursor, a string
          watch.state = S::Ground;
        }
        break;
      case S::C1Lead:
        if (c >= 0x80 && c <= 0x9f) {
          changed = true;
          watch.state = S::OtherCsi;
        } else {
          watch.state = c == 0x1b ? S::Escape : S::Ground;
        }
        break;
      case S::PlainCsi:
      case S::OtherCsi:
        if (c == 0x1b) {
          watch.state = S::Escape;
        } else if (c >= 0x40 && c != 0x7f) {
          if (watch.state == S::OtherCsi || !keepsKeyModes(c)) changed = true;
          watch.state = S::Ground;
        } else if (c >= 0x20 && !((c >= '0' && c <= '9') || c == ';' || c == ':') && c != 0x7f) {
          watch.state = S::OtherCsi;  // a leader or an intermediate: a mode, perhaps
        }
        break;
    }
  }
  return changed;
}

bool switchesToAlternateScreen(AlternateScreenWatch& watch, const char* bytes, size_t length) {
  using S = AlternateScreenWatch::State;
  bool switches = false;
  for (size_t i = 0; i < length; ++i) {
    if (watch.state == S::Ground) {  // (text up to the next escape is skipped)
      const void* escape = std::memchr(bytes + i, 0x1b, length - i);
      if (!escape) break;
      i = static_cast<size_t>(static_cast<const char*>(escape) - bytes);
    }
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b) {
      watch.state = S::Escape;
      continue;
    }
    switch (watch.state) {
      case S::Ground:
        break;
      case S::Escape:
        watch.state = c == '[' ? S::Csi : S::Ground;
        break;
      case S::Csi:
        watch.state = c == '?' ? S::Private : S::Ground;
        watch.param = 0;
        watch.asked = false;
        break;
      case S::Private:
        if (c >= '0' && c <= '9') {
          watch.param = std::min(watch.param * 10 + (c - '0'), 100000L);
        } else if (c >= 0x20) {  // (controls inside a sequence act and leave it open)
          watch.asked = watch.asked || watch.param == 1047 || watch.param == 1049;
          watch.param = 0;
          if (c == 'h' && watch.asked) switches = true;
          if (c != ';' && c != ':') watch.state = S::Ground;
        }
        break;
    }
  }
  return switches;
}

void keepEmulatorAnswers(VTerm* vt, std::string& answers) { vterm_output_set_callback(vt, keepAnswer, &answers); }

KeyModes askKeyModes(VTerm* vt, std::string& answers) {
  std::string up, keypadZero;
  vterm_output_set_callback(vt, keepAnswer, &up);
  vterm_keyboard_key(vt, VTERM_KEY_UP, VTERM_MOD_NONE);
  vterm_output_set_callback(vt, keepAnswer, &keypadZero);
  vterm_keyboard_key(vt, VTERM_KEY_KP_0, VTERM_MOD_NONE);
  keepEmulatorAnswers(vt, answers);
  KeyModes modes;
  modes.cursorKeys = up == "\x1bOA";
  modes.keypad = keypadZero == "\x1bOp";
  return modes;
}

}  // namespace kor
