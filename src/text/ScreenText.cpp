/*
 * Renders a ScreenImage as newline-ended rows, as an ordered JSON object or its one-line text, or
 * as terminal bytes that clear a screen and redraw it.
 */
#include "text/ScreenText.h"

#include <nlohmann/json.hpp>

namespace kor {

namespace {

// Builds a cursor-position sequence; callers count from 0 and the terminal counts from 1, so (0,
// 0) becomes ESC[1;1H.
std::string moveTo(int row, int col) { return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H"; }

}  // namespace

std::string screenRows(const ScreenImage& screen) {
  std::string out;
  for (const std::string& line : screen.lines) {
    out += line;
    out += '\n';
  }
  return out;
}

nlohmann::ordered_json screenObject(const ScreenImage& screen) {
  nlohmann::ordered_json object = {
      {"rows", screen.rows},
      {"cols", screen.cols},
      {"cursor", {{"row", screen.cursorRow}, {"col", screen.cursorCol}}},
      {"alternate", screen.alternate},
      {"lines", screen.lines},
  };
  // behind is written only when positive, so an up-to-date screen's object has no such key.
  if (screen.behind > 0) object["behind"] = screen.behind;
  return object;
}

std::string screenBehindText(const ScreenImage& screen) {
  if (screen.behind <= 0) return "";
  return "the screen model is " + std::to_string(screen.behind) +
         " bytes behind the output; this is the screen as drawn so far";
}

std::string screenJson(const ScreenImage& screen) {
  return screenObject(screen).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string screenDrawing(const ScreenImage& screen) {
  // The alternate screen is entered before the clear, so the clear and the rows land on it.
  std::string out = screen.alternate ? "\x1b[?1049h" : "";
  // Resets attributes, homes the cursor and erases the whole display before any row is drawn.
  out += "\x1b[0m\x1b[H\x1b[2J";
  for (size_t row = 0; row < screen.lines.size(); ++row) {
    // Empty rows are skipped because the clear already left them blank.
    if (screen.lines[row].empty()) continue;
    out += moveTo(static_cast<int>(row), 0) + screen.lines[row];
  }
  // Attributes are reset again so the last row's attributes do not stay active after the drawing.
  out += "\x1b[0m" + moveTo(screen.cursorRow, screen.cursorCol);
  out += screen.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  return out;
}

}  // namespace kor
