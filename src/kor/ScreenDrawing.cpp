// The screen model's other side: output handed to it as the terminal is read, sizes and stops,
// and the drawing thread that draws it all without holding up the serve loop. Plain text read
// while that thread is idle is fed right here, on the reading thread.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include "base/FdIo.h"
#include "kor/ScreenModel.h"
#include "kor/ScreenRedraws.h"

namespace kor {

namespace {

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
    if (!advanceModel(model, std::chrono::steady_clock::now() + kSlice, UINT64_MAX)) continue;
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
  unparkCells(model.cells);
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

void resizeScreen(Screen& screen, int rows, int cols, int pixelWidth, int pixelHeight) {
  ScreenModel& model = *screen.model;
  const TermSize size = screenSizeFor(rows, cols);
  PendingResize next;
  next.rows = size.rows;
  next.cols = size.cols;
  next.pixelWidth = pixelWidth;
  next.pixelHeight = pixelHeight;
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

std::string takeScreenAnswers(Screen& screen) {
  std::lock_guard<std::mutex> lock(screen.model->inbox);
  std::string answers;
  answers.swap(screen.model->toTerminal);
  return answers;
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

uint64_t screenUndrawn(const Screen& screen) {
  const ScreenModel& model = *screen.model;
  std::lock_guard<std::mutex> lock(screen.model->inbox);
  if (model.drawn && model.fed == model.given && model.resizes.empty()) return 0;
  return model.given - model.drawnTo;
}

bool screenDrawnTo(const Screen& screen, uint64_t given) {
  const ScreenModel& model = *screen.model;
  std::lock_guard<std::mutex> lock(screen.model->inbox);
  return model.drawn && model.fed == given && (model.resizes.empty() || model.resizes.front().at > given);
}

}  // namespace kor
