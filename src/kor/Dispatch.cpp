/*
 * Serves a complete request by its type: handleRequest routes each type to a serving function,
 * which queues the reply or an error on the client. Input goes through takeInput, which first
 * reads pending terminal output so the input cursor marks where the output after the input begins;
 * statusOf gathers the status record from the session, terminal, login, screen and ended state.
 * Reads without a wait are served as waiting reads with no wait.
 */
#include "kor/Dispatch.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/PeerCredentials.h"

#include "kor/Ended.h"
#include "kor/Foreground.h"
#include "kor/Login.h"
#include "kor/Pty.h"
#include "kor/Recording.h"
#include "kor/Runs.h"
#include "kor/ScreenRequests.h"
#include "kor/Terminal.h"
#include "kor/Waiting.h"

namespace kor {

namespace {

// A sourced input's payload starts with a head holding the source name and the hidden flag; the
// terminal's bytes start at bytesAt.
void serveInput(Session& session, Client& client) {
  RequestReader& request = client.reader;
  bool hidden = request.type == kHiddenInput;
  std::string source;
  if (request.type == kSourcedInput) {
    size_t bytesAt = 0;
    if (!decodeSourcedInputHead(request.payload, hidden, source, bytesAt)) {
      // The payload may be hidden input, so it is wiped before the error reply is queued.
      wipe(request.payload);
      return queueError(client, "input request names a source longer than its payload");
    }
    eraseFrontWiped(request.payload, bytesAt);
  }
  std::string bytes = std::move(request.payload);
  // Assigning a fresh string gives the reader's payload a known empty state after the move, since
  // a moved-from string's contents are unspecified.
  request.payload = std::string();
  // Success is an empty reply of the request's own type; when takeInput refuses, it has already
  // queued the error.
  if (takeInput(session, client, std::move(bytes), hidden, source) >= 0) queueReply(client, request.type, "");
}

void serveResize(Session& session, Client& client) {
  // An ended session refuses resizing with its ended text.
  if (session.ended.ended) return queueError(client, endedText(session));
  Terminal& terminal = session.terminal;
  // next is only a copy until every step has succeeded, so a failed check or ioctl leaves the
  // terminal size, the screen and the recording unchanged.
  TermSize next = terminal.size;
  std::string error = applyResize(client.reader.payload, next);
  if (!error.empty()) return queueError(client, error);
  // The terminal takes the nearest size the screen can hold: programs, the status record and
  // the screen all see the same size.
  const TermSize held = screenSizeFor(next.rows, next.cols);
  next.rows = held.rows;
  next.cols = held.cols;
  // With the master closed only the recorded sizes change; with it open, a failed pty resize stops
  // everything after it.
  if (terminal.masterOpen &&
      !setPtySize(terminal.master, next.rows, next.cols, next.pixelWidth, next.pixelHeight))
    return queueError(client, std::string("cannot resize the terminal: ") + std::strerror(errno));
  terminal.size = next;
  resizeScreen(session.screen, next.rows, next.cols, next.pixelWidth, next.pixelHeight);
  recordResize(session);
  // The reply tells the size taken, ROWSxCOLS.
  queueReply(client, kResize, std::to_string(next.rows) + "x" + std::to_string(next.cols));
}

// The cursor is decoded from the first 8 bytes of the payload; handleRequest calls this only for
// the three plain read types.
int64_t cursorOf(const Client& client) { return decodeInt64(client.reader.payload.data()); }

void serveWaitRead(Session& session, Client& client) {
  const RequestReader& request = client.reader;
  const WaitRead read = decodeWaitRead(request.payload.data(), request.payload.size());
  // Only output, exchange and timeline reads may be waited on; any other type is refused and never
  // reaches serveRead.
  if (read.readType != kReadOutput && read.readType != kSniff && read.readType != kTimeline)
    return queueError(client, "a waiting read stands for an output read (3), an exchange read (6) or a timeline "
                              "read (12), not " + std::to_string(read.readType));
  serveRead(session, client, read);
}

}  // namespace

long long takeInput(Session& session, Client& client, std::string bytes, bool hidden, const std::string& source) {
  if (!session.terminal.shellAlive) {
    // Refused hidden input is wiped before it is dropped.
    if (hidden) wipe(bytes);
    queueError(client, session.ended.ended ? endedText(session) : "the session's shell has ended");
    return -1;
  }
  // Output the terminal has already produced is read first, so it counts as before the input:
  // `expect --after-input` then never takes an earlier prompt for the answer to this input.
  readTerminal(session);
  // Setting the cursor after readTerminal means output already produced counts as before this
  // input; for example, with the head at 500 after the read, the input cursor is 500.
  session.terminal.inputCursor = session.output.head;
  if (!bytes.empty()) {
    noteMarksInput(session.terminal.marks);
    pid_t pid = 0;
    // The peer's pid comes from the socket's credentials, 0 when they cannot be read; hidden input
    // is recorded with empty bytes, so its content reaches neither the timeline nor the audit log.
    recordInput(session, source, peerPid(client.fd, pid) ? static_cast<long>(pid) : 0, hidden ? std::string() : bytes,
                hidden);
  }
  // Empty input is still queued, and it still moves the input cursor and the activity time.
  queueInput(session.terminal, std::move(bytes), hidden);
  noteLoginInput(session);
  session.lastActivity = static_cast<long long>(std::time(nullptr));
  return session.terminal.inputCursor;
}

SessionStatus statusOf(const Session& session) {
  SessionStatus status;
  status.name = session.options.name;
  status.host = session.options.host;
  status.pid = getpid();
  status.shellPid = session.terminal.shellPid;
  // Connected means the shell is alive and no login is still pending.
  status.connected = session.terminal.shellAlive && !session.login.pending;
  status.created = session.created;
  status.lastActivity = session.lastActivity;
  status.headCursor = session.output.head;
  status.tailCursor = tailCursor(session.output);
  status.scrollback = session.output.limit;
  status.rows = session.terminal.size.rows;
  status.cols = session.terminal.size.cols;
  status.login = loginStateOf(session);
  status.loginPrompt = session.login.prompt;
  status.inputCursor = session.terminal.inputCursor;
  status.foreground = session.terminal.masterOpen ? foregroundProgram(session.terminal.master) : "";
  status.foregroundPid = session.terminal.masterOpen ? foregroundGroup(session.terminal.master) : 0;
  if (session.terminal.masterOpen && !session.login.remote) {
    const int reads = foregroundReadsTerminal(session.terminal.master);
    // A negative answer means unknown, so readsInput keeps its default.
    if (reads >= 0) status.readsInput = reads == 1;
  }
  status.quietMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - session.terminal.lastOutput).count();
  const PromptMarks& marks = session.terminal.marks;
  status.prompt = knownFlag(promptState(marks));
  if (marks.statusSeen) status.lastStatus = marks.lastStatus;
  status.paste = knownFlag(marks.paste);
  // Once ssh has logged in, the terminal here is in ssh's raw mode whatever the remote program
  // does with its own: its flags say nothing about echo, so they are left out (unknown).
  const bool flagsTell = !session.login.remote || session.login.pending;
  if (session.terminal.masterOpen && flagsTell) {
    const InputModes modes = inputModes(session.terminal.master);
    status.echo = knownFlag(modes.echo);
    status.icanon = knownFlag(modes.icanon);
  }
  const KeyModes keys = screenKeyModes(session.screen);
  status.cursorKeys = keys.cursorKeys;
  status.keypad = keys.keypad;
  status.timeline = session.timeline.startWallMicros;
  status.shellPath = session.shellPath;
  status.term = kSessionTerm;
  status.title = marks.title;
  status.audit = session.audit.path;
  status.auditError = session.audit.error;
  // These flags tell clients which request types and features this daemon serves.
  status.waitRead = status.readLimit = status.waitQuiet = status.sourcedInput = status.answersQueries = status.runs =
      true;
  const EndedState& ended = session.ended;
  status.ended = ended.ended;
  if (ended.ended) {
    status.endedAt = ended.at;
    status.endedReason = ended.reason;
    status.keptUntil = ended.keepUntilTime;
    // A negative wait status means no status was collected, so neither an exit code nor a signal
    // is reported.
    if (ended.waitStatus >= 0 && WIFEXITED(ended.waitStatus)) status.exitStatus = WEXITSTATUS(ended.waitStatus);
    if (ended.waitStatus >= 0 && WIFSIGNALED(ended.waitStatus)) status.exitSignal = WTERMSIG(ended.waitStatus);
  }
  return status;
}

void handleRequest(Session& session, Client& client) {
  const uint8_t type = client.reader.type;
  switch (type) {
    case kInput:
    case kHiddenInput:
    case kSourcedInput:
      return serveInput(session, client);
    case kResize:
      return serveResize(session, client);
    case kReadOutput:
    case kSniff:
    case kTimeline:
      // A plain read is a WaitRead with zero wait and zero limit, served at once.
      return serveRead(session, client, WaitRead{type, cursorOf(client), 0, 0});
    case kWaitRead:
      return serveWaitRead(session, client);
    case kWaitQuiet:
      return serveWaitQuiet(session, client);
    case kStatus:
      return queueReply(client, kStatus, encodeStatusRecord(statusOf(session)));
    case kKill:
      // A kill only sets the flag here; the reply is queued at once and the session is stopped
      // elsewhere.
      session.killRequested = true;
      return queueReply(client, kKill, "");
    case kScreen:
      return serveScreen(session, client);
    case kRunInput:
      return serveRunInput(session, client);
    case kRuns:
      return serveRuns(session, client);
    case kRunInterrupt:
      return serveRunInterrupt(session, client);
    default:  // the reader refuses unknown types from their header
      return queueError(client, "unknown request type " + std::to_string(type));
  }
}

}  // namespace kor
