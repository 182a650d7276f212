#include "kor/Screen.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/FdIo.h"
#include "kor/ScreenFeed.h"
#include "kor/ScreenKeys.h"
#include "kor/ScreenPen.h"
#include "kor/ScreenRedraws.h"

namespace kor {

// A new size, due after so many bytes of output.
struct PendingResize {
  uint64_t at = 0;
  int rows = 0;
  int cols = 0;
};

// The model is drawn on one side (the emulator, the feed and what the feed passed on, under
// `drawing`) and given output on the other (the backlog, sizes and where to stop, under
// `inbox`); either side may be a thread of its own (startScreenDrawing).
struct ScreenModel {
  std::mutex drawing;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  ScreenFeed feed;
  bool alternate = false;
  bool cursorVisible = true;
  // What the emulator would send for a cursor key and a keypad key, asked after each slice that
  // could change it: read from any thread.
  std::atomic<bool> cursorKeys{false};
  std::atomic<bool> keypad{false};
  KeyModeWatch keyWatch;
  std::string chunk;  // output being fed
  std::string input;  // what the feed passed on for the emulator, written up to inputAt
  size_t inputAt = 0;
  uint64_t taken = 0;               // bytes fed
  uint64_t flushedAt = UINT64_MAX;  // taken when the feed last gave up all it held

  std::mutex inbox;
  std::string backlog;  // given and not yet fed, from backlogStart on
  size_t backlogStart = 0;
  uint64_t given = 0;
  uint64_t fed = 0;  // taken, as the giving side sees it
  std::deque<PendingResize> resizes;
  uint64_t stopAt = UINT64_MAX;
  bool drawn = true;       // the screen shows exactly what the first `fed` bytes drew
  uint64_t events = 0;     // output, sizes and stops given, for the drawing thread to wake on
  uint64_t urgent = 0;     // sizes and stops given, which it takes at once
  bool gathering = false;  // it lets output gather before drawing it
  std::condition_variable wake;
  bool quit = false;
  std::thread drawer;
  int serveLoopWake[2] = {-1, -1};  // a pipe: the drawing thread writes, the serve loop polls
};

void ScreenModelDeleter::operator()(ScreenModel* model) const {
  if (model->drawer.joinable()) {
    {
      std::lock_guard<std::mutex> lock(model->inbox);
      model->quit = true;
    }
    model->wake.notify_one();
    model->drawer.join();
  }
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

// The emulator takes its input in slices, and the deadline is checked between them. A line feed
// may scroll the whole screen and a sequence may redraw it (at the largest size each costs
// milliseconds), so a slice holds as many of them as a budget of cells allows (one at the
// largest sizes), and at most kInputSlice bytes. Output is fed in slices of kFeedSlice.
constexpr size_t kInputSlice = 4096;
constexpr size_t kFeedSlice = 64 * 1024;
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

void applySize(ScreenModel& model, int rows, int cols) {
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

// Gives the emulator what the feed passed on, up to `end`; with `drawing` held.
void drawInput(ScreenModel& model, size_t end) {
  const char* slice = model.input.data() + model.inputAt;
  vterm_input_write(model.vt, slice, end - model.inputAt);
  if (mayChangeKeyModes(model.keyWatch, slice, end - model.inputAt)) {
    const KeyModes modes = askKeyModes(model.vt);
    model.cursorKeys = modes.cursorKeys;
    model.keypad = modes.keypad;
  }
  model.inputAt = end;
  if (model.inputAt == model.input.size()) {
    model.input.clear();
    model.inputAt = 0;
  }
}

// Output through the feed, once the emulator has taken all the feed gave it (where its cursor
// stands tells the feed where the text to come starts); with `drawing` held.
void feedOutput(ScreenModel& model, const char* data, size_t length) {
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(model.vt), &cursor);
  noteModelCursor(model.feed, cursor.row, cursor.col);
  const size_t before = model.input.size();
  feedScreenOutput(model.feed, data, length, model.input);
  if (model.input.size() > before && !model.feed.lineSizes && !model.feed.sideMargins)
    dropRedrawnRows(model.input, before, model.feed.cols);
}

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
      applySize(model, resize.rows, resize.cols);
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
  if (model.drawn && model.stopAt != UINT64_MAX) wakeServeLoop(model);  // a screen request waits
  return false;
}

// Steps until the deadline; true when there was nothing more to do.
bool advance(ScreenModel& model, std::chrono::steady_clock::time_point deadline, uint64_t stopAt) {
  std::lock_guard<std::mutex> lock(model.drawing);
  while (step(model, stopAt))
    if (std::chrono::steady_clock::now() >= deadline) return false;
  return true;
}

// Output that wakes the drawing thread gathers for up to kGatherTime (or until there is
// kGatherBytes of it) before it is drawn: a stream of small reads then wakes the thread about
// once a millisecond, not once a read. Sizes and stops are taken at once.
constexpr auto kGatherTime = std::chrono::milliseconds(1);
constexpr uint64_t kGatherBytes = kFeedSlice;

// The drawing thread: draws whenever there is something to draw, in slices, so the other side
// can take the emulator for a moment between them.
void drawAlways(ScreenModel& model) {
  constexpr auto kSlice = std::chrono::milliseconds(2);
  // Behind the serve loop for the processor, but not behind other programs: a batch thread never
  // takes the processor from the serve loop when it wakes, so requests are answered first, yet
  // it keeps its fair share beside other busy programs. (At nice 10 it got about a tenth of a
  // processor beside them, and a program redrawing its screen waited for it.)
#ifdef SCHED_BATCH
  struct sched_param batch = {};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
#endif
  for (;;) {
    uint64_t seen;
    {
      std::unique_lock<std::mutex> lock(model.inbox);
      if (model.quit) return;
      seen = model.events;
    }
    if (!advance(model, std::chrono::steady_clock::now() + kSlice, UINT64_MAX)) continue;
    std::unique_lock<std::mutex> lock(model.inbox);
    const uint64_t urgent = model.urgent;
    model.wake.wait(lock, [&] { return model.quit || model.events != seen; });
    if (model.urgent != urgent) continue;
    model.gathering = true;
    model.wake.wait_for(lock, kGatherTime, [&] {
      return model.quit || model.urgent != urgent || model.given - model.fed >= kGatherBytes;
    });
    model.gathering = false;
  }
}

// With `inbox` held.
void given(ScreenModel& model, bool urgent) {
  ++model.events;
  if (urgent) ++model.urgent;
  if (urgent || !model.gathering || model.given - model.fed >= kGatherBytes) model.wake.notify_one();
}

// Plain ASCII output that arrives while the drawing thread has nothing to do is fed here, on
// the reading thread: the feed holds and cuts it for little more than a scan, so a stream of it
// wakes no second thread (on a small machine each wake-up costs more than the feed). False when
// it goes the usual way, through the backlog.
bool feedOnReader(ScreenModel& model, const char* data, size_t length) {
  if (!model.drawer.joinable() || !plainAscii(data, length)) return false;
  std::unique_lock<std::mutex> drawing(model.drawing, std::try_to_lock);
  if (!drawing.owns_lock() || model.inputAt < model.input.size()) return false;
  {
    std::lock_guard<std::mutex> lock(model.inbox);
    if (model.taken != model.given || !model.resizes.empty() || model.stopAt != UINT64_MAX) return false;
    model.given += length;
    model.taken = model.given;
    model.fed = model.taken;
    model.drawn = false;
  }
  feedOutput(model, data, length);
  if (model.input.empty()) return true;
  if (movesCursorOrPenOnly(model.input)) {
    drawInput(model, model.input.size());
    return true;
  }
  std::lock_guard<std::mutex> lock(model.inbox);
  given(model, false);  // the emulator has work: the drawing thread does it
  return true;
}

}  // namespace

TermSize screenSizeFor(int rows, int cols) {
  TermSize size;
  size.rows = clampSize(rows, 1, kMaxRows);
  size.cols = clampSize(cols, kMinCols, kMaxCols);
  return size;
}

Screen makeScreen(int rows, int cols) {
  rows = clampSize(rows, 1, kMaxRows);
  cols = clampSize(cols, kMinCols, kMaxCols);
  Screen screen;
  screen.model.reset(new ScreenModel);
  ScreenModel& model = *screen.model;
  model.vt = vterm_new(rows, cols);
  vterm_set_utf8(model.vt, 1);
  dropEmulatorAnswers(model.vt);
  model.screen = vterm_obtain_screen(model.vt);
  vterm_screen_enable_altscreen(model.screen, 1);
  vterm_screen_set_callbacks(model.screen, &kCallbacks, &model);
  vterm_screen_reset(model.screen, 1);
  model.feed = makeScreenFeed(rows, cols);
  model.flushedAt = 0;
  return screen;
}

void startScreenDrawing(Screen& screen) {
  ScreenModel& model = *screen.model;
  if (model.drawer.joinable()) return;
  if (!openWakePipe(model.serveLoopWake)) model.serveLoopWake[0] = model.serveLoopWake[1] = -1;
  // Signals are the serve loop's: the thread takes none.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  model.drawer = std::thread(drawAlways, std::ref(model));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void feedScreen(Screen& screen, const char* data, size_t length) {
  ScreenModel& model = *screen.model;
  if (feedOnReader(model, data, length)) return;
  std::lock_guard<std::mutex> lock(model.inbox);
  model.backlog.append(data, length);
  model.given += length;
  given(model, false);
}

void resizeScreen(Screen& screen, int rows, int cols) {
  ScreenModel& model = *screen.model;
  PendingResize next;
  next.rows = clampSize(rows, 1, kMaxRows);
  next.cols = clampSize(cols, kMinCols, kMaxCols);
  std::lock_guard<std::mutex> lock(model.inbox);
  next.at = model.given;
  model.resizes.push_back(next);
  given(model, true);
}

void stopScreenAt(Screen& screen, uint64_t stopAt) {
  ScreenModel& model = *screen.model;
  std::lock_guard<std::mutex> lock(model.inbox);
  if (model.stopAt == stopAt) return;
  model.stopAt = stopAt;
  given(model, true);
}

bool advanceScreen(Screen& screen, std::chrono::steady_clock::time_point deadline, uint64_t stopAt) {
  return advance(*screen.model, deadline, stopAt);
}

KeyModes screenKeyModes(const Screen& screen) {
  KeyModes modes;
  modes.cursorKeys = screen.model->cursorKeys;
  modes.keypad = screen.model->keypad;
  return modes;
}

int screenWakeFd(const Screen& screen) { return screen.model->serveLoopWake[0]; }

void clearScreenWake(Screen& screen) { drainWakePipe(screen.model->serveLoopWake[0]); }

uint64_t screenGiven(const Screen& screen) {
  std::lock_guard<std::mutex> lock(screen.model->inbox);
  return screen.model->given;
}

uint64_t screenBehind(const Screen& screen) {
  std::lock_guard<std::mutex> lock(screen.model->inbox);
  return screen.model->given - screen.model->fed;
}

bool screenDrawnTo(const Screen& screen, uint64_t given) {
  const ScreenModel& model = *screen.model;
  std::lock_guard<std::mutex> lock(screen.model->inbox);
  return model.drawn && model.fed == given && (model.resizes.empty() || model.resizes.front().at > given);
}

ScreenImage showScreen(Screen& screen, bool attributes) {
  ScreenModel& model = *screen.model;
  std::lock_guard<std::mutex> lock(model.drawing);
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

ScreenImage captureScreen(Screen& screen, bool attributes) {
  const uint64_t all = screenGiven(screen);
  while (!screenDrawnTo(screen, all)) advanceScreen(screen, std::chrono::steady_clock::time_point::max(), all);
  return showScreen(screen, attributes);
}

}  // namespace kor
