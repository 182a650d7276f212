// Cells and the pen written back as text: a row of the screen as UTF-8 with SGR sequences for its
// colours and attributes, and the pen in force as the sequences that set it again.
#include "kor/ScreenPen.h"

#include <algorithm>
#include <vector>

namespace kor {

namespace {

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void appendColour(std::string& params, const VTermColor& colour, bool background) {
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&colour) : VTERM_COLOR_IS_DEFAULT_FG(&colour)) return;
  const int base = background ? 40 : 30;
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    int index = colour.indexed.idx;
    if (index < 8) params += ";" + std::to_string(base + index);
    else if (index < 16) params += ";" + std::to_string(base + 60 + index - 8);
    else params += ";" + std::to_string(base + 8) + ";5;" + std::to_string(index);
  } else {
    params += ";" + std::to_string(base + 8) + ";2;" + std::to_string(colour.rgb.red) + ";" +
              std::to_string(colour.rgb.green) + ";" + std::to_string(colour.rgb.blue);
  }
}

// The SGR parameters of a cell after a reset ("" for the default look), each with a leading ';'.
std::string sgrParams(const VTermScreenCell& cell) {
  std::string params;
  const VTermScreenCellAttrs& a = cell.attrs;
  if (a.bold) params += ";1";
  if (a.italic) params += ";3";
  if (a.underline == VTERM_UNDERLINE_SINGLE) params += ";4";
  if (a.underline == VTERM_UNDERLINE_DOUBLE) params += ";21";
  if (a.underline == VTERM_UNDERLINE_CURLY) params += ";4:3";
  if (a.blink) params += ";5";
  if (a.reverse) params += ";7";
  if (a.strike) params += ";9";
  if (a.font) params += ";" + std::to_string(10 + a.font);
  appendColour(params, cell.fg, false);
  appendColour(params, cell.bg, true);
  return params;
}

bool isBlank(const VTermScreenCell& cell) { return cell.chars[0] == 0 || cell.chars[0] == ' '; }

// A blank still shows when it has a background, is reversed, underlined or struck through.
bool blankShows(const VTermScreenCell& cell) {
  return !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) || cell.attrs.reverse || cell.attrs.underline || cell.attrs.strike;
}

}  // namespace

std::string renderRow(VTermScreen* screen, int row, int cols, bool attributes) {
  std::vector<VTermScreenCell> cells(static_cast<size_t>(cols));
  int end = 0;  // one past the last cell that shows
  for (int col = 0; col < cols; ++col) {
    vterm_screen_get_cell(screen, VTermPos{row, col}, &cells[col]);
    const VTermScreenCell& cell = cells[col];
    if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide character
    if (!isBlank(cell) || (attributes && blankShows(cell))) end = col + std::max(1, static_cast<int>(cell.width));
  }
  std::string line;
  std::string current;  // SGR parameters in force
  for (int col = 0; col < std::min(end, cols); ++col) {
    const VTermScreenCell& cell = cells[col];
    if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;
    if (attributes) {
      std::string params = sgrParams(cell);
      if (params != current) {
        line += "\x1b[0" + params + "m";
        current = params;
      }
    }
    if (cell.chars[0] == 0) {
      line += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) appendUtf8(line, cell.chars[i]);
  }
  if (!current.empty()) line += "\x1b[0m";
  return line;
}

// The pen (colours and attributes) in force, as SGR sequences from the default.
std::string penSequences(VTermState* state) {
  auto pen = [state](VTermAttr attribute) {
    VTermValue value;
    vterm_state_get_penattr(state, attribute, &value);
    return value;
  };
  VTermScreenCell cell{};
  cell.attrs.bold = pen(VTERM_ATTR_BOLD).boolean;
  cell.attrs.underline = pen(VTERM_ATTR_UNDERLINE).number;
  cell.attrs.italic = pen(VTERM_ATTR_ITALIC).boolean;
  cell.attrs.blink = pen(VTERM_ATTR_BLINK).boolean;
  cell.attrs.reverse = pen(VTERM_ATTR_REVERSE).boolean;
  cell.attrs.strike = pen(VTERM_ATTR_STRIKE).boolean;
  cell.attrs.font = pen(VTERM_ATTR_FONT).number;
  cell.fg = pen(VTERM_ATTR_FOREGROUND).color;
  cell.bg = pen(VTERM_ATTR_BACKGROUND).color;
  // (in three sequences: the emulator takes at most sixteen parameters in one)
  std::string colours[2];
  appendColour(colours[0], cell.fg, false);
  appendColour(colours[1], cell.bg, true);
  cell.fg = VTermColor{};
  cell.bg = VTermColor{};
  cell.fg.type = VTERM_COLOR_DEFAULT_FG;
  cell.bg.type = VTERM_COLOR_DEFAULT_BG;
  std::string out = "\x1b[0" + sgrParams(cell) + "m";
  for (const std::string& colour : colours)
    if (!colour.empty()) out += "\x1b[" + colour.substr(1) + "m";
  return out;
}

}  // namespace kor
