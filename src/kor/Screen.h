#pragma once
// The session's terminal as its programs see it: a terminal emulator (libvterm) that takes every
// output byte and can tell what the screen shows now.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Wire.h"
#include "kor/Requests.h"

namespace kor {

struct ScreenModel;
struct ScreenModelDeleter {
  void operator()(ScreenModel* model) const;
};

struct Screen {
  std::unique_ptr<ScreenModel, ScreenModelDeleter> model;
};

Screen makeScreen(int rows, int cols);
// The size the model takes for a terminal of this size: it holds at most 500 rows of 1000
// columns, and at least 1 row of 2 columns.
TermSize screenSizeFor(int rows, int cols);

// The model takes output as it comes and draws it when asked to: some output costs the
// emulator far more than the pseudo-terminal took to deliver it, and drawing it must not hold up
// the rest of the daemon.
void feedScreen(Screen& screen, const char* data, size_t length);
// A new terminal size, after the output given so far (with the window's size in pixels, 0
// when unknown).
void resizeScreen(Screen& screen, int rows, int cols, int pixelWidth = 0, int pixelHeight = 0);
// Draws what the model has been given until the deadline has passed, going no further than the
// first stopAt bytes given; true when there is nothing more to do up to there.
bool advanceScreen(Screen& screen, std::chrono::steady_clock::time_point deadline,
                   uint64_t stopAt = UINT64_MAX);
// From now on a thread of the model's own draws whatever it is given, and the calls above and
// below may come from another thread. (Start it after the process has forked for good.)
void startScreenDrawing(Screen& screen);
// The drawing goes no further than the first stopAt bytes given, until told otherwise.
void stopScreenAt(Screen& screen, uint64_t stopAt);
// How the program asked keys to be sent: cursor keys in application mode (ESC O A for Up, not
// ESC [ A) and the keypad in application mode, as the screen drawn so far has them.
struct KeyModes {
  bool cursorKeys = false;
  bool keypad = false;
};
KeyModes screenKeyModes(const Screen& screen);
// With this much output not yet taken in, the terminal is not read: the program waits for the
// model, as it would for a slow terminal.
constexpr uint64_t kMaxScreenBacklog = 256 * 1024;
// The model answers the queries programs send their terminal, as a terminal does, when it draws
// them (so a cursor position report tells where the cursor is then): primary and secondary
// device attributes, device status and cursor position, mode requests, the window size
// reports and the colour queries (answeredQuery and coloursAsked in text/TerminalQueries.h).
// The answers not taken yet, for the serve loop to type into the terminal.
std::string takeScreenAnswers(Screen& screen);

// Readable when the drawing thread has news for the serve loop, which waits on it instead of
// looking again and again: it has taken output in while that much was waiting (so the terminal
// may be read again), it has drawn as far as it was told to stop, or it has answers for the
// terminal. clearScreenWake empties it.
int screenWakeFd(const Screen& screen);
void clearScreenWake(Screen& screen);
// Bytes given to the model in all.
uint64_t screenGiven(const Screen& screen);
// Bytes given to the model that it has not taken in yet.
uint64_t screenBehind(const Screen& screen);
// Bytes given to the model that the screen may not show yet: 0 when it shows exactly what all
// of them drew, else those after the last point at which it did.
uint64_t screenUndrawn(const Screen& screen);
// Whether the screen shows exactly what the first `given` bytes drew.
bool screenDrawnTo(const Screen& screen, uint64_t given);

// What the screen shows now, as drawn so far; with attributes, rows carry SGR sequences for
// colours and attributes (each row starts from the default and ends back at it). head is left 0.
ScreenImage showScreen(Screen& screen, bool attributes);
// Once the session has gone idle: the emulator's cells, packed small, give their memory back
// until the model is next drawn or shown (ScreenCells.h). Nothing happens while the model has
// output or a size to take in. Returns the bytes given back.
size_t parkScreen(Screen& screen);
// Draws everything given, however long that takes, and shows the screen.
ScreenImage captureScreen(Screen& screen, bool attributes);

}  // namespace kor
