// The screen model drawn: the emulator and the feed in front of it, sizes applied to both, and
// the steps that take output from the backlog and draw it in slices. ScreenDrawing.cpp gives it
// output and runs the thread that draws.
#include "kor/Screen.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/FdIo.h"
#include "kor/ScreenModel.h"
#include "kor/ScreenPen.h"
#include "kor/ScreenRedraws.h"
#include "text/TerminalQueries.h"

namespace kor {

void ScreenModelDeleter::operator()(ScreenModel* model) const {
  if (model->drawer.joinable()) {
    {
      std::lock_guard<std::mutex> lock(model->inbox);
      model->quit = true;
    }
    model->wake.notify_one();
    model->drawer.join();
  }
  unparkCells(model->cells);
  if (model->vt) vterm_free(model->vt);
  for (int fd : model->serveLoopWake)
    if (fd >= 0) close(fd);
  delete model;
}

namespace {

// A terminal may claim any size up to 65535 square; the model covers at most this much of it
// (about 20 MB a screen), from the top left. It is at least two columns wide: the emulator
// crashes on a wide character in a single column.
constexpr int kMaxRows = 500;
constexpr int kMaxCols = 1000;
constexpr int kMinCols = 2;

int clampSize(int value, int least, int limit) { return std::min(std::max(value, least), limit); }

int onTermProp(VTermProp prop, VTermValue* value, void* user) {
  ScreenModel& model = *static_cast<ScreenModel*>(user);
  if (prop == VTERM_PROP_ALTSCREEN) model.alternate = value->boolean != 0;
  if (prop == VTERM_PROP_CURSORVISIBLE) model.cursorVisible = value->boolean != 0;
  return 1;
}

const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, onTermProp, nullptr, nullptr, nullptr, nullptr,
};

// The answers the emulator does not give itself: window size reports and colour queries.
void appendReport(std::string& answers, int kind, int first, int second) {
  answers += "\x1b[" + std::to_string(kind) + ";" + std::to_string(first) + ";" + std::to_string(second) + "t";
}

int onUnknownCsi(const char* leader, const long args[], int argcount, const char* intermed, char command, void* user) {
  ScreenModel& model = *static_cast<ScreenModel*>(user);
  std::vector<long> params;
  for (int i = 0; i < argcount; ++i) params.push_back(CSI_ARG_IS_MISSING(args[i]) ? -1 : CSI_ARG(args[i]));
  const char lead = leader && leader[0] && !leader[1] ? leader[0] : leader && leader[0] ? '\x7f' : 0;
  if (command != 't' || !answeredQuery(lead, params, intermed ? intermed : "", command)) return 0;
  int rows = 0, cols = 0;
  vterm_get_size(model.vt, &rows, &cols);
  switch (params[0]) {
    case 14: appendReport(model.answers, 4, model.pixelHeight, model.pixelWidth); break;
    case 16: appendReport(model.answers, 6, model.pixelHeight / rows, model.pixelWidth / cols); break;
    case 18: appendReport(model.answers, 8, rows, cols); break;
    case 19: appendReport(model.answers, 9, rows, cols); break;
  }
  return 1;
}

std::string rgbText(const VTermColor& colour) {
  char text[32];
  std::snprintf(text, sizeof text, "rgb:%04x/%04x/%04x", colour.rgb.red * 257, colour.rgb.green * 257,
                colour.rgb.blue * 257);
  return text;
}

int onUnknownOsc(const char* command, size_t length, void* user) {
  ScreenModel& model = *static_cast<ScreenModel*>(user);
  const std::vector<ColourAsked> asked = coloursAsked(std::string(command, length));
  if (asked.empty()) return 0;
  VTermState* state = vterm_obtain_state(model.vt);
  VTermColor foreground, background;
  vterm_state_get_default_colors(state, &foreground, &background);
  for (const ColourAsked& colour : asked) {
    VTermColor value = colour.command == 11 ? background : foreground;  // (the cursor takes the text's colour)
    std::string which = std::to_string(colour.command);
    if (colour.command == 4) {
      vterm_state_get_palette_color(state, colour.index, &value);
      which += ";" + std::to_string(colour.index);
    }
    model.answers += "\x1b]" + which + ";" + rgbText(value) + "\x1b\\";
  }
  return 1;
}

const VTermParserCallbacks kUnknownSequences = {nullptr, nullptr, nullptr, onUnknownCsi, onUnknownOsc, nullptr, nullptr};

// The emulator takes its input in slices, and the deadline is checked between them. A line feed
// may scroll the whole screen and a sequence may redraw it (at the largest size each costs
// milliseconds), so a slice holds as many of them as a budget of cells allows (one at the
// largest sizes), and at most kInputSlice bytes.
constexpr size_t kInputSlice = 4096;
constexpr int kSliceCells = 128 * 1024;

bool endsLine(char c) { return c == '\n' || c == '\v' || c == '\f'; }

int costlyPerSlice(const ScreenFeed& feed) { return std::max(1, kSliceCells / (feed.rows * feed.cols)); }

// Where the slice from `from` ends: never inside a UTF-8 character when the slice is cut for
// length.
size_t sliceEnd(const std::string& input, size_t from, int costly) {
  const size_t limit = std::min(input.size(), from + kInputSlice);
  for (size_t at = from; at < limit; ++at) {
    if (input[at] != '\x1b' && !endsLine(input[at])) continue;
    if (costly-- == 0) return at;
  }
  size_t end = limit;
  if (end == input.size() || endsLine(input[end - 1])) return end;
  for (size_t back = 0; back < 3 && end - 1 > from && (static_cast<unsigned char>(input[end]) & 0xc0) == 0x80; ++back) --end;
  return end;
}

std::string cursorTo(VTermPos pos) {
  return "\x1b[" + std::to_string(pos.row + 1) + ";" + std::to_string(pos.col + 1) + "H";
}

void applySize(ScreenModel& model, const PendingResize& size) {
  const int rows = size.rows, cols = size.cols;
  model.pixelWidth = size.pixelWidth;
  model.pixelHeight = size.pixelHeight;
  int oldRows = 0, oldCols = 0;
  vterm_get_size(model.vt, &oldRows, &oldCols);
  vterm_set_size(model.vt, rows, cols);
  resizeScreenFeed(model.feed, rows, cols);
  // The emulator keeps what a smaller screen no longer has room for, and then writes outside
  // it: a cursor above rows of text that a shorter screen pushes off the top ends up above the
  // screen, and the next edit there crashes it; so does a saved cursor restored there later.
  // So the cursor is put back inside, and so is the saved one (read by restoring it, then
  // saved again, and the cursor and pen put back as they were); the scrolling margins go back
  // to the whole screen, as terminals do on a resize (a top margin below the screen scrolls a
  // region of negative length).
  VTermState* state = vterm_obtain_state(model.vt);
  VTermPos cursor;
  vterm_state_get_cursorpos(state, &cursor);
  auto inside = [&](VTermPos pos) { return pos.row >= 0 && pos.row < rows && pos.col >= 0 && pos.col < cols; };
  auto clamp = [&](VTermPos pos) {
    return VTermPos{clampSize(pos.row, 0, rows - 1), clampSize(pos.col, 0, cols - 1)};
  };
  const bool outside = !inside(cursor);
  cursor = clamp(cursor);
  std::string settle;
  if (model.feed.scrollMargins) settle += "\x1b[r";  // (which homes the cursor)
  if (rows < oldRows || cols < oldCols) {
    const std::string pen = penSequences(state);
    const bool visible = model.cursorVisible;
    vterm_input_write(model.vt, "\x1b" "8", 2);
    VTermPos saved;
    vterm_state_get_cursorpos(state, &saved);
    if (!inside(saved)) settle += cursorTo(clamp(saved)) + "\x1b" "7";
    settle += cursorTo(cursor) + pen;
    if (visible != model.cursorVisible) settle += visible ? "\x1b[?25h" : "\x1b[?25l";
  } else if (model.feed.scrollMargins || outside) {
    settle += cursorTo(cursor);
  }
  feedScreenOutput(model.feed, settle.data(), settle.size(), model.input);
}

// With `inbox` held.
void wakeServeLoop(ScreenModel& model) {
  if (model.serveLoopWake[1] >= 0) pokeWakePipe(model.serveLoopWake[1]);
}

}  // namespace

void drawInput(ScreenModel& model, size_t end) {
  const char* slice = model.input.data() + model.inputAt;
  // The alternate screen's cells are made when a program first asks for it: a session whose
  // programs never do holds one screen of cells, not two.
  if (!model.alternateMade && switchesToAlternateScreen(model.alternateWatch, slice, end - model.inputAt)) {
    vterm_screen_enable_altscreen(model.screen, 1);
    model.alternateMade = true;
  }
  vterm_input_write(model.vt, slice, end - model.inputAt);
  if (mayChangeKeyModes(model.keyWatch, slice, end - model.inputAt)) {
    const KeyModes modes = askKeyModes(model.vt, model.answers);
    model.cursorKeys = modes.cursorKeys;
    model.keypad = modes.keypad;
  }
  if (!model.answers.empty()) {
    std::lock_guard<std::mutex> lock(model.inbox);
    model.toTerminal += model.answers;
    model.answers.clear();
    wakeServeLoop(model);
  }
  model.inputAt = end;
  if (model.inputAt == model.input.size()) {
    model.input.clear();
    model.inputAt = 0;
  }
}

void feedOutput(ScreenModel& model, const char* data, size_t length) {
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(model.vt), &cursor);
  noteModelCursor(model.feed, cursor.row, cursor.col);
  const size_t before = model.input.size();
  feedScreenOutput(model.feed, data, length, model.input);
  if (model.input.size() > before && !model.feed.lineSizes && !model.feed.sideMargins)
    dropRedrawnRows(model.input, before, model.feed.cols);
  if (model.input.size() > before && !model.feed.lineSizes) dropClearedDrawing(model.input, before);
}

namespace {

// One step of drawing, with `drawing` held; false when there is nothing to do up to stopAt.
bool step(ScreenModel& model, uint64_t stopAt) {
  if (model.inputAt < model.input.size()) {
    drawInput(model, sliceEnd(model.input, model.inputAt, costlyPerSlice(model.feed)));
    return true;
  }
  PendingResize resize;
  bool resizeDue = false;
  {
    std::lock_guard<std::mutex> lock(model.inbox);
    stopAt = std::min(stopAt, model.stopAt);
    if (!model.resizes.empty() && model.resizes.front().at == model.taken) {
      resizeDue = true;
      resize = model.resizes.front();
      // Held text is drawn at the size it was printed at: the feed gives it up first.
      if (model.flushedAt == model.taken) {
        model.resizes.pop_front();
        model.drawn = false;
      }
    } else if (model.taken < stopAt && model.taken < model.given) {
      const bool readerHeldBack = model.given - model.fed >= kMaxScreenBacklog;
      uint64_t until = std::min(model.given, stopAt);
      if (!model.resizes.empty()) until = std::min(until, model.resizes.front().at);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(until - model.taken, kFeedSlice));
      if (model.backlogStart == 0 && n == model.backlog.size()) {
        model.chunk.swap(model.backlog);  // all of it: no copy under the lock the reader waits on
        model.backlog.clear();
      } else {
        model.chunk.assign(model.backlog, model.backlogStart, n);
        model.backlogStart += n;
        if (model.backlogStart == model.backlog.size()) {
          model.backlog.clear();
          model.backlogStart = 0;
        } else if (model.backlogStart >= kFeedSlice && model.backlogStart * 2 >= model.backlog.size()) {
          model.backlog.erase(0, model.backlogStart);
          model.backlogStart = 0;
        }
      }
      model.taken += n;
      model.fed = model.taken;
      model.drawn = false;
      if (readerHeldBack) wakeServeLoop(model);
    }
  }
  if (resizeDue) {
    if (model.flushedAt != model.taken) {
      flushScreenFeed(model.feed, model.input);
      model.flushedAt = model.taken;
    } else {
      applySize(model, resize);
    }
    return true;
  }
  if (!model.chunk.empty()) {
    feedOutput(model, model.chunk.data(), model.chunk.size());
    model.chunk.clear();
    return true;
  }
  if (model.taken == stopAt && model.flushedAt != model.taken) {
    flushScreenFeed(model.feed, model.input);
    model.flushedAt = model.taken;
    return true;
  }
  // Nothing more up to stopAt: the screen is drawn to there unless the feed holds text back.
  std::lock_guard<std::mutex> lock(model.inbox);
  model.drawn = model.flushedAt == model.taken;
  if (model.drawn) model.drawnTo = model.taken;
  if (model.drawn && model.stopAt != UINT64_MAX) wakeServeLoop(model);  // a screen request waits
  return false;
}

}  // namespace

bool advanceModel(ScreenModel& model, std::chrono::steady_clock::time_point deadline, uint64_t stopAt) {
  std::lock_guard<std::mutex> lock(model.drawing);
  unparkCells(model.cells);
  while (step(model, stopAt))
    if (std::chrono::steady_clock::now() >= deadline) return false;
  return true;
}

TermSize screenSizeFor(int rows, int cols) {
  TermSize size;
  size.rows = clampSize(rows, 1, kMaxRows);
  size.cols = clampSize(cols, kMinCols, kMaxCols);
  return size;
}

Screen makeScreen(int rows, int cols) {
  const TermSize size = screenSizeFor(rows, cols);
  rows = size.rows;
  cols = size.cols;
  Screen screen;
  screen.model.reset(new ScreenModel);
  ScreenModel& model = *screen.model;
  static VTermAllocatorFunctions cellAllocator = {allocateCells, freeCells};
  model.vt = vterm_new_with_allocator(rows, cols, &cellAllocator, &model.cells);
  vterm_set_utf8(model.vt, 1);
  keepEmulatorAnswers(model.vt, model.answers);
  model.screen = vterm_obtain_screen(model.vt);
  vterm_screen_set_unrecognised_fallbacks(model.screen, &kUnknownSequences, &model);
  vterm_screen_set_callbacks(model.screen, &kCallbacks, &model);
  vterm_screen_reset(model.screen, 1);
  model.feed = makeScreenFeed(rows, cols);
  model.flushedAt = 0;
  return screen;
}

bool advanceScreen(Screen& screen, std::chrono::steady_clock::time_point deadline, uint64_t stopAt) {
  return advanceModel(*screen.model, deadline, stopAt);
}

KeyModes screenKeyModes(const Screen& screen) {
  KeyModes modes;
  modes.cursorKeys = screen.model->cursorKeys;
  modes.keypad = screen.model->keypad;
  return modes;
}

ScreenImage showScreen(Screen& screen, bool attributes) {
  ScreenModel& model = *screen.model;
  std::lock_guard<std::mutex> lock(model.drawing);
  unparkCells(model.cells);
  ScreenImage image;
  vterm_get_size(model.vt, &image.rows, &image.cols);
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(model.vt), &cursor);
  image.cursorRow = cursor.row;
  image.cursorCol = cursor.col;
  image.cursorVisible = model.cursorVisible;
  image.alternate = model.alternate;
  for (int row = 0; row < image.rows; ++row) image.lines.push_back(renderRow(model.screen, row, image.cols, attributes));
  return image;
}

size_t parkScreen(Screen& screen) {
  ScreenModel& model = *screen.model;
  std::unique_lock<std::mutex> drawing(model.drawing, std::try_to_lock);
  if (!drawing.owns_lock() || model.inputAt < model.input.size()) return 0;
  {
    std::lock_guard<std::mutex> lock(model.inbox);
    if (model.taken != model.given || !model.resizes.empty()) return 0;
  }
  int rows = 0, cols = 0;
  vterm_get_size(model.vt, &rows, &cols);
  return parkCells(model.cells, static_cast<size_t>(rows) * static_cast<size_t>(cols));
}

ScreenImage captureScreen(Screen& screen, bool attributes) {
  const uint64_t all = screenGiven(screen);
  while (!screenDrawnTo(screen, all)) advanceScreen(screen, std::chrono::steady_clock::time_point::max(), all);
  return showScreen(screen, attributes);
}

}  // namespace kor
