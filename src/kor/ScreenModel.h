#pragma once
// The screen model's state, shared by the two files that work on it: Screen.cpp draws it (the
// emulator, the feed, the steps of drawing) and ScreenDrawing.cpp hands output to it and runs
// its drawing thread. Nothing outside them includes this.
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "kor/Screen.h"
#include "kor/ScreenCells.h"
#include "kor/ScreenFeed.h"
#include "kor/ScreenKeys.h"

namespace kor {

// Output is fed to the model in slices of this much.
constexpr size_t kFeedSlice = 64 * 1024;

// A new size, due after so many bytes of output.
struct PendingResize {
  uint64_t at = 0;
  int rows = 0;
  int cols = 0;
  int pixelWidth = 0;  // 0 when unknown
  int pixelHeight = 0;
};

// The model is drawn on one side (the emulator, the feed and what the feed passed on, under
// `drawing`) and given output on the other (the backlog, sizes and where to stop, under
// `inbox`); either side may be a thread of its own (startScreenDrawing).
struct ScreenModel {
  std::mutex drawing;
  CellStore cells;  // the emulator's cells: unparked (unparkCells) whenever `drawing` is taken
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  ScreenFeed feed;
  bool alternate = false;
  bool alternateMade = false;  // the emulator has cells for the alternate screen
  AlternateScreenWatch alternateWatch;
  bool cursorVisible = true;
  // What the emulator would send for a cursor key and a keypad key, asked after each slice that
  // could change it: read from any thread.
  std::atomic<bool> cursorKeys{false};
  std::atomic<bool> keypad{false};
  KeyModeWatch keyWatch;
  int pixelWidth = 0;  // the window's size in pixels, as the size drawn says (0: unknown)
  int pixelHeight = 0;
  std::string answers;  // what the emulator answered the output's queries, not handed over yet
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
  std::string toTerminal;  // answers for the terminal's programs, for the serve loop to type
  uint64_t stopAt = UINT64_MAX;
  bool drawn = true;       // the screen shows exactly what the first `fed` bytes drew
  uint64_t drawnTo = 0;    // fed, when the screen last showed exactly what it drew
  uint64_t events = 0;     // output, sizes and stops given, for the drawing thread to wake on
  uint64_t urgent = 0;     // sizes and stops given, which it takes at once
  bool gathering = false;  // it lets output gather before drawing it
  std::condition_variable wake;
  bool quit = false;
  std::thread drawer;
  int serveLoopWake[2] = {-1, -1};  // a pipe: the drawing thread writes, the serve loop polls
};

// Gives the emulator what the feed passed on, up to `end`; with `drawing` held.
void drawInput(ScreenModel& model, size_t end);
// Output through the feed, once the emulator has taken all the feed gave it (where its cursor
// stands tells the feed where the text to come starts); with `drawing` held.
void feedOutput(ScreenModel& model, const char* data, size_t length);
// Draws in steps until the deadline, going no further than stopAt; true when there was nothing
// more to do.
bool advanceModel(ScreenModel& model, std::chrono::steady_clock::time_point deadline, uint64_t stopAt);

}  // namespace kor
