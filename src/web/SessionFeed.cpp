#include "web/SessionFeed.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace kor {
namespace web {

namespace {

using Clock = std::chrono::steady_clock;

// A waiting read waits at most this long in the daemon; the feed then looks at the size.
constexpr uint32_t kReadWaitMs = kSizeCheckMs;

// An exchange that is not a waiting read gets this long before the feed gives up on it.
constexpr auto kExchangeTime = std::chrono::seconds(10);

std::string endedText(const Error& error) { return error.text; }

}  // namespace

SessionFeed::SessionFeed(Endpoint endpoint, FeedEvents events)
    : session_(std::move(endpoint)), events_(std::move(events)) {
  if (pipe(wakePipe_) != 0) wakePipe_[0] = wakePipe_[1] = -1;
  for (int fd : wakePipe_)
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), fcntl(fd, F_SETFD, FD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

SessionFeed::~SessionFeed() {
  stop_ = true;
  wake();
  thread_.join();
  for (int fd : wakePipe_)
    if (fd >= 0) close(fd);
}

void SessionFeed::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  idle_.notify_all();
  if (wakePipe_[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(wakePipe_[1], &byte, 1);
    (void)ignored;
  }
}

void SessionFeed::askRedraw() {
  redraw_ = true;
  wake();
}

void SessionFeed::drainWake() {
  char buffer[64];
  while (wakePipe_[0] >= 0 && read(wakePipe_[0], buffer, sizeof buffer) > 0) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = false;
}

bool SessionFeed::drawScreen(long long& cursor, int& rows, int& cols) {
  ExchangesWithin limit(kExchangeTime);
  ScreenImage screen;
  SessionStatus status;
  Error error = session_.screen(true, screen);
  if (error.ok()) error = session_.status(status);
  if (!error.ok()) {
    events_.ended(endedText(error));
    return false;
  }
  const bool resized = rows != 0 && (screen.rows != rows || screen.cols != cols);
  rows = screen.rows;
  cols = screen.cols;
  // Output from the screen's head on goes out next, also where it is older than what was read
  // already: a viewer drawn this screen needs it (the others pass over what they have).
  cursor = cursor < 0 ? screen.head : std::min(cursor, static_cast<long long>(screen.head));
  events_.screen(screen, status, resized);
  if (status.ended) {
    events_.ended(endedReasonText(status));
    return false;
  }
  return true;
}

// A session whose shell has ended (or whose daemon is gone) sends nothing more: the feed only
// draws its last screen for viewers that come, until it is stopped.
void SessionFeed::idleUntilStopped(long long& cursor, int& rows, int& cols) {
  while (!stop_) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      idle_.wait(lock, [this] { return woken_ || stop_; });
    }
    drainWake();
    if (!stop_ && redraw_.exchange(false)) {
      ExchangesWithin limit(kExchangeTime);
      ScreenImage screen;
      SessionStatus status;
      if (session_.screen(true, screen).ok() && session_.status(status).ok()) {
        rows = screen.rows;
        cols = screen.cols;
        cursor = screen.head;
        events_.screen(screen, status, false);
      }
    }
  }
}

void SessionFeed::run() {
  long long cursor = -1;
  int rows = 0;
  int cols = 0;
  auto sizeChecked = Clock::now();
  while (!stop_) {
    if (redraw_.exchange(false) && !drawScreen(cursor, rows, cols)) return idleUntilStopped(cursor, rows, cols);
    if (Clock::now() - sizeChecked >= std::chrono::milliseconds(kSizeCheckMs)) {
      sizeChecked = Clock::now();
      SessionStatus status;
      ExchangesWithin limit(kExchangeTime);
      if (session_.status(status).ok() && status.rows > 0 && status.cols > 0) {
        if (status.rows != rows || status.cols != cols) {
          if (!drawScreen(cursor, rows, cols)) return idleUntilStopped(cursor, rows, cols);
          continue;
        }
      }
    }

    // One waiting read, given up when woken (for a redraw, or to stop).
    int fd = -1;
    Error error = session_.startRead(cursor, kReadWaitMs, fd);
    if (!error.ok()) {
      events_.ended(endedText(error));
      return idleUntilStopped(cursor, rows, cols);
    }
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      close(fd);
      drainWake();
      continue;
    }
    bool gap = false;
    bool ended = false;
    long long next = cursor;
    long long at = cursor;
    ChunkSink sink;
    sink.header = [&](const CursorReplyHeader& header) {
      gap = header.gap;
      ended = header.ended;
      next = header.nextCursor;
      return true;
    };
    sink.bytes = [&](const char* data, size_t length) {
      // After a gap the bytes do not begin at the cursor: the viewers skip to the screen.
      if (gap) return true;
      events_.output(at, std::make_shared<const std::string>(data, length));
      at += static_cast<long long>(length);
      return true;
    };
    {
      ExchangesWithin limit(kExchangeTime);
      error = session_.finishRead(fd, sink);
    }
    if (!error.ok()) {
      events_.ended(endedText(error));
      return idleUntilStopped(cursor, rows, cols);
    }
    cursor = next;
    if (gap) redraw_ = true;
    if (ended) {
      redraw_ = true;  // the last screen, then nothing more
      if (!drawScreen(cursor, rows, cols)) return idleUntilStopped(cursor, rows, cols);
    }
  }
}

}  // namespace web
}  // namespace kor
