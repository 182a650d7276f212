// korctl::Session: each call takes a copy of the session's client (what it has learnt of its
// daemon so far included), makes its exchanges on it and keeps what it learnt, so calls from
// several threads run side by side. The work itself is the client's and run's, as the command
// line does it; here it only becomes values.
#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>

#include "api/Values.h"
#include "client/Expect.h"
#include "client/Waits.h"
#include "text/KeyNames.h"

namespace korctl {

using kor::api::tokenOf;
using kor::api::toStatus;

// Shared by every call on one Session. The mutex only guards copying `client` in and out, not the
// exchanges themselves, so calls never wait on each other for the daemon. Once the constructor
// sets `unusable`, every guarded call returns it and never touches the client.
struct SessionState {
  std::mutex mutex;
  // Starts on an empty Endpoint; the constructor replaces it before any call can copy it.
  kor::SocketSession client{kor::Endpoint{}};
  Status unusable;  // why the name could not be resolved (no home directory), else ok
};

namespace {

// One call's copy of the client; what it learnt goes back when the call ends.
class Call {
 public:
  // The copy is taken under the lock, so the exchanges that follow run on the copy with the lock
  // released.
  explicit Call(SessionState& state) : state_(state) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    client_ = state_.client;
  }
  // Copies back whatever the call learnt. When calls overlap, the last one to end decides what the
  // shared client keeps.
  ~Call() {
    std::lock_guard<std::mutex> lock(state_.mutex);
    state_.client = client_;
  }
  kor::SocketSession& client() { return client_; }

 private:
  SessionState& state_;
  kor::SocketSession client_{kor::Endpoint{}};
};

// Runs a call on its own copy of the client; what the libraries raise (a file that cannot be
// read, memory) comes back as kFailed.
template <typename Work>
Status guarded(SessionState& state, Work work) {
  // Checked before a Call is made, so a session whose name could not be resolved never copies the
  // client or reaches a daemon.
  if (!state.unusable.ok()) return state.unusable;
  try {
    // Call's destructor also runs when `work` throws, so the copy goes back before the catch turns
    // the exception into kFailed.
    Call call(state);
    return work(call.client());
  } catch (const std::exception& e) {
    return Status(ErrorKind::kFailed, e.what());
  }
}

// A null result is skipped. exitStatus stays -1 unless the command ran to its end, and handle is
// kept only while it is still running. For example, a detached run gives ended false, exitStatus
// -1 and a handle that result() can collect.
void fillRun(const kor::RunOutcome& outcome, RunResult* result) {
  if (!result) return;
  result->output = outcome.output;
  result->ended = outcome.end == kor::RunEnd::kRan;
  result->exitStatus = result->ended ? outcome.exitStatus : -1;
  result->handle = outcome.end == kor::RunEnd::kRunning ? outcome.handle : std::string();
  result->cursor = outcome.cursor;
  result->outputCursor = outcome.outputCursor;
  result->foreground = outcome.foreground;
}

// kAuto, and any value the switch does not list, falls through to the daemon-side automatic
// framing.
kor::Framing framingOf(Framing framing) {
  switch (framing) {
    case Framing::kOsc133: return kor::kFramingOsc133;
    case Framing::kMark: return kor::kFramingMark;
    case Framing::kAuto: break;
  }
  return kor::kFramingAuto;
}

// Overwrites the characters in place without changing the size, so the same storage is cleared
// rather than freed with its contents.
void wipe(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

}  // namespace

// If naming throws (no home directory, for instance), the client falls back to an endpoint holding
// the name as given and an empty path. This keeps name() answering, and the message is kept for
// every later call.
Session::Session(const std::string& name) : state_(new SessionState) {
  try {
    state_->client = kor::SocketSession::named(name);
  } catch (const std::exception& e) {
    state_->client = kor::SocketSession(kor::Endpoint{name, ""});
    state_->unusable = Status(ErrorKind::kFailed, e.what(), name);
  }
}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

const std::string& Session::name() const { return state_->client.name(); }

Status Session::run(const std::string& command, RunResult* result, const RunOptions& options) const {
  return guarded(*state_, [&](kor::SocketSession& client) {
    kor::RunOptions run;
    // With detach the outcome comes back as still running, so fillRun keeps its handle and leaves
    // ended false.
    run.keepRunning = options.detach;
    const kor::RunOutcome outcome =
        kor::runCommand(client, command, framingOf(options.framing), options.timeout, tokenOf(options.cancel), run);
    fillRun(outcome, result);
    return kor::api::runStatus(outcome);
  });
}

Status Session::result(const std::string& handle, RunResult* result, double wait, bool interrupt,
                       const Cancel* cancel) const {
  return guarded(*state_, [&](kor::SocketSession& client) {
    const kor::RunOutcome outcome = kor::collectRun(client, handle, wait, interrupt, tokenOf(cancel));
    fillRun(outcome, result);
    return kor::api::runStatus(outcome);
  });
}

Status Session::read(Chunk* chunk, const ReadOptions& options) const {
  return guarded(*state_, [&](kor::SocketSession& client) {
    kor::OutputChunk got;
    long long cursor = options.cursor;
    Chunk whole;
    kor::Error error;
    // Settle path: readUntilSettled drives readOne repeatedly, and every successful reply is
    // appended to `whole`. After it has run, `whole` takes `cursor` as its next cursor.
    if (options.settle > 0) {
      // Reads on until the output settles, gathering every reply.
      auto readOne = [&](long long from, uint32_t waitMs) {
        kor::SettleStep step;
        step.error = kor::readChunk(client, from, waitMs, got, tokenOf(options.cancel));
        if (step.error.ok()) {
          // A gap counts only while nothing has been gathered yet. An empty first reply followed
          // by one with a gap still marks the chunk; a gap after data has arrived does not.
          if (whole.data.empty() && got.gap) whole.gap = true;
          whole.data += got.data;
          whole.ended = got.ended;
        }
        // Filled from `got` as it stands even when the read failed, so readUntilSettled always
        // sees a byte count and a cursor.
        step.bytes = got.data.size();
        step.nextCursor = got.nextCursor;
        return step;
      };
      error = kor::readUntilSettled(client, cursor, options.settle, readOne);
      whole.nextCursor = cursor;
    } else {
      // A wait of 0 or less becomes 0 ms, a single look without waiting.
      const uint32_t waitMs =
          options.wait > 0 ? kor::waitMillis(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(options.wait)))
                           : 0;
      error = kor::readChunk(client, cursor, waitMs, got, tokenOf(options.cancel));
      // A daemon that does not wait in reads is not asked again at once by a caller that loops.
      if (error.ok() && waitMs > 0 && got.data.empty() && !got.ended && !client.waitsInDaemon())
        kor::pauseUnlessCancelled(tokenOf(options.cancel), std::chrono::milliseconds(150));
      whole.data = std::move(got.data);
      whole.nextCursor = got.nextCursor;
      whole.gap = got.gap;
      whole.ended = got.ended;
    }
    // A failure returns before anything is stripped or stored, so *chunk keeps its old contents.
    if (!error.ok()) return toStatus(error);
    // Stripping happens after every reply has been joined, so an escape sequence split across two
    // replies is removed whole.
    if (options.strip) whole.data = kor::shownOutput(std::move(whole.data), true);
    if (chunk) *chunk = std::move(whole);
    return Status();
  });
}

Status Session::follow(long long cursor, const std::function<bool(const Chunk&)>& onChunk, const Cancel* cancel) const {
  return guarded(*state_, [&](kor::SocketSession& client) {
    client.waitForAnswersUnbounded();  // a stopped daemon is waited for
    kor::OutputChunk got;
    const kor::FollowEnd end = kor::followOutput(
        client, cursor,
        [&got] {
          got.data.clear();
          return kor::chunkSink(got);
        },
        [&](const kor::CursorReplyHeader& header) {
          Chunk chunk;
          chunk.data = std::move(got.data);
          chunk.nextCursor = header.nextCursor;
          chunk.gap = header.gap;
          chunk.ended = header.ended;
          return onChunk(chunk);
        },
        tokenOf(cancel));
    // A session that goes away once followed is a follow that ended.
    if (!end.error.ok() && !(end.replies > 0 && end.error.kind != kor::ErrorKind::kCancelled))
      return toStatus(end.error);
    return Status();
  });
}

Status Session::expect(const std::string& pattern, Match* match, const ExpectOptions& options) const {
  return guarded(*state_, [&](kor::SocketSession& client) {
    kor::ExpectRequest request;
    request.pattern = pattern;
    request.exact = options.exact;
    request.afterInput = options.afterInput;
    request.fromStart = options.fromStart;
    request.cursor = options.cursor;
    request.timeoutSeconds = options.timeout;
    kor::ExpectResult found = kor::expectPattern(client, request, tokenOf(options.cancel));
    if (found.end != kor::ExpectEnd::kMatched) {
      Status status = toStatus(found.error);
      // The time-out is rewrapped as kTimedOut with the same message and this session's name.
      if (found.end == kor::ExpectEnd::kTimedOut) status = Status(ErrorKind::kTimedOut, status.message(), name());
      return status;
    }
    if (match) {
      match->text = std::move(found.text);
      match->cursor = found.cursor;
    }
    return Status();
  });
}

Status Session::waitQuiet(const WaitOptions& options) const {
  return guarded(*state_, [&](kor::SocketSession& client) {
    kor::Error error;
    const kor::QuietEnd end = kor::waitForQuiet(client, options.idle, options.timeout, error, tokenOf(options.cancel));
    if (end == kor::QuietEnd::kQuiet) return Status();
    Status status = toStatus(error);
    // As in expect, the time-out keeps the message that toStatus gave the error.
    if (end == kor::QuietEnd::kTimedOut) return Status(ErrorKind::kTimedOut, status.message(), name());
    return status;
  });
}

Status Session::write(const std::string& text) const {
  return guarded(*state_, [&](kor::SocketSession& client) { return toStatus(client.input(text)); });
}

// One string and one input exchange, so the text and its line feed are not sent separately.
Status Session::writeln(const std::string& text) const { return write(text + "\n"); }

Status Session::writeSecret(const std::string& secret, bool allowEcho) const {
  return guarded(*state_, [&](kor::SocketSession& client) {
    // Without allowEcho, the daemon's status is asked first in a separate exchange. A failed
    // status call returns its error, and nothing is typed.
    if (!allowEcho) {
      kor::SessionStatus status;
      const kor::Error error = client.status(status);
      if (!error.ok()) return toStatus(error);
      if (kor::terminalEchoes(status))
        return Status(ErrorKind::kRefused, kor::secretWouldEchoText(client.name(), status), client.name());
    }
    std::string line;
    line.reserve(secret.size() + 1);  // one buffer, wiped below
    line = secret;
    line += '\n';
    const kor::Error error = client.input(line, true);
    // Wiped whether input succeeded or not. Only this local buffer is cleared, not the caller's
    // `secret`.
    wipe(line);
    return toStatus(error);
  });
}

Status Session::key(const std::vector<std::string>& keys) const {
  std::string bytes, unknown;
  // Both checks come before guarded, so an empty or unknown key name is reported as kUsage without
  // any exchange, even for an unusable session.
  if (keys.empty()) return Status(ErrorKind::kUsage, "no key given", name());
  if (!kor::keySequence(keys, bytes, unknown)) return Status(ErrorKind::kUsage, "unknown key '" + unknown + "'", name());
  // Both the names and the bytes they map to are passed to pressKeys.
  return guarded(*state_, [&](kor::SocketSession& client) { return toStatus(kor::pressKeys(client, keys, bytes)); });
}

Status Session::screen(Screen* screen, bool ansi) const {
  return guarded(*state_, [&](kor::SocketSession& client) {
    kor::ScreenImage image;
    const kor::Error error = client.screen(ansi, image);
    if (!error.ok()) return toStatus(error);
    // A null screen still makes the exchange; its Status alone then tells whether the daemon
    // answered.
    if (screen) {
      screen->rows = image.rows;
      screen->cols = image.cols;
      screen->cursorRow = image.cursorRow;
      screen->cursorCol = image.cursorCol;
      screen->cursorVisible = image.cursorVisible;
      screen->alternate = image.alternate;
      screen->lines = std::move(image.lines);
      screen->head = image.head;
    }
    return Status();
  });
}

Status Session::resize(int rows, int cols, Screen* took) const {
  return guarded(*state_, [&](kor::SocketSession& client) {
    kor::TerminalDimensions size, taken;
    size.rows = rows;
    size.columns = cols;
    const kor::Error error = client.resize(size, taken);
    if (!error.ok()) return toStatus(error);
    // Only rows and cols are set; took's other fields keep whatever they held.
    if (took) {
      took->rows = taken.rows;
      took->cols = taken.columns;
    }
    return Status();
  });
}

Status Session::info(Info* info) const {
  return guarded(*state_, [&](kor::SocketSession& client) {
    kor::SessionStatus status;
    const kor::Error error = client.status(status);
    if (!error.ok()) return toStatus(error);
    // With a null info the status exchange is still made, so the returned kind shows whether the
    // session answers, for example kEnded after a kill.
    if (info) *info = kor::api::infoOf(status);
    return Status();
  });
}

Status Session::kill(double wait) const {
  return guarded(*state_, [&](kor::SocketSession& client) { return toStatus(kor::killSession(client, wait)); });
}

std::string Info::field(const std::string& key) const {
  // The record text is decoded again on every call; a key the record lacks gives "".
  const kor::SessionStatus status = kor::decodeStatusRecord(record);
  const std::string* value = status.field(key);
  return value ? *value : std::string();
}

}  // namespace korctl
