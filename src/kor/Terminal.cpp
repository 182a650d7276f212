#include "kor/Terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "base/Paths.h"
#include "kor/Login.h"
#include "kor/Pty.h"
#include "kor/Recording.h"
#include "kor/ScreenRequests.h"
#include "kor/Reaper.h"
#include "shells/ShellRow.h"

namespace kor {

namespace {

constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr auto kHangupGrace = std::chrono::milliseconds(500);
// Processes still there after the grace are killed in sweeps for at most this long.
constexpr auto kKillTime = std::chrono::seconds(3);
constexpr auto kSetupLineTime = std::chrono::seconds(5);
constexpr size_t kReadBlock = 64 * 1024;
// Reads of terminal output per pass, so a flood of output never starves the clients.
constexpr int kReadsPerPass = 64;

long long now() { return static_cast<long long>(std::time(nullptr)); }

void dropInput(Terminal& terminal) {
  for (InputChunk& dropped : terminal.input)
    if (dropped.hidden) wipe(dropped.bytes);
  terminal.input.clear();
  terminal.inputBytes = 0;
}

// What output bytes tell the login, the screen and the shell's marks.
void takeOutput(Session& session, const char* data, size_t length) {
  noteLoginOutput(session, data, length);
  feedScreen(session.screen, data, length);
  Terminal& terminal = session.terminal;
  terminal.events.clear();
  terminal.eventReader.feed(data, length, terminal.events);
  for (const ShellEvent& event : terminal.events) notePromptEvent(terminal.marks, event);
  noteRunEvents(session.runs, terminal.events);
}

}  // namespace

void startShell(Session& session, const Program& program) {
  std::string home;
  try {
    home = homeDir();
  } catch (...) {
  }
  Terminal& terminal = session.terminal;
  std::vector<std::pair<std::string, std::string>> environment{{"TERM", kSessionTerm}};
  // A remote shell gets its directory and variables from the set-up line instead.
  if (!program.remote) {
    // A shell korctl has a row for gets its hooks there, for the set-up line to run.
    if (const ShellRow* row = shellRowFor(program.argv[0])) {
      for (const std::string& setting : hooksEnvironment(*row)) {
        const size_t equals = setting.find('=');
        environment.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
      }
    }
    environment.insert(environment.end(), session.options.environment.begin(), session.options.environment.end());
  }
  const std::string& dir = !program.remote && !session.options.cwd.empty() ? session.options.cwd : home;
  terminal.cgroup = makeSessionCgroup();
  PtyChild child = spawnInPty(program.argv, program.argv0, terminal.size.rows, terminal.size.cols, environment, dir,
                              terminal.cgroup);
  // A cgroup the child could not join is none: the session's end sweeps instead.
  if (!terminal.cgroup.path.empty() && !inSessionCgroup(terminal.cgroup, child.pid)) removeSessionCgroup(terminal.cgroup);
  terminal.master = child.master;
  terminal.masterOpen = true;
  terminal.shellPid = child.pid;
  terminal.shellAlive = true;
  if (!program.remote) session.shellPath = program.argv[0];
  session.created = now();
  terminal.lastOutput = Clock::now();
  session.lastActivity = session.created;
}

void typeSetupLine(Session& session) {
  Terminal& terminal = session.terminal;
  if (session.options.command.empty()) return;
  queueSetupLine(session);
  auto deadline = Clock::now() + kSetupLineTime;
  while (!terminal.input.empty() && terminal.masterOpen && Clock::now() < deadline) {
    writeTerminal(session);
    if (terminal.input.empty()) break;
    struct pollfd pfd = {terminal.master, POLLIN | POLLOUT, 0};
    poll(&pfd, 1, 50);
    if (pfd.revents & POLLIN) readTerminal(session);
  }
}

// A line typed while a command ran waits in the terminal, and the shell reads it at its next
// prompt: that prompt is not an untouched one, though nothing was typed after it. Asked once per
// prompt mark, as soon as its output is read, so the waiting line is seen before the shell takes
// it (input typed later comes through the daemon, which notes it).
namespace {
void noteInputWaitingAtPrompt(Terminal& terminal) {
  PromptMarks& marks = terminal.marks;
  if (!marks.freshPrompt) return;
  marks.freshPrompt = false;
  if (promptState(marks) == 1 && unreadInput(terminal.master) > 0) noteMarksInput(marks);
}
}  // namespace

void readTerminal(Session& session) {
  Terminal& terminal = session.terminal;
  for (int i = 0; i < kReadsPerPass && terminal.masterOpen && screenTakesOutput(session); ++i) {
    // Straight into the output window; the exchange record refers to the bytes there.
    AppendRoom room = outputRoom(session.output, kReadBlock);
    struct iovec parts[2];
    for (int p = 0; p < room.count; ++p) parts[p] = {room.data[p], room.length[p]};
    ssize_t got = room.count == 1 ? read(terminal.master, room.data[0], room.length[0])
                                  : readv(terminal.master, parts, room.count);
    if (got > 0) {
      const size_t first = std::min(static_cast<size_t>(got), room.length[0]);
      takeOutput(session, room.data[0], first);
      if (static_cast<size_t>(got) > first) takeOutput(session, room.data[1], static_cast<size_t>(got) - first);
      const int64_t cursor = session.output.head;
      BytePiece received[2];
      const size_t pieces = commitOutput(session.output, static_cast<size_t>(got), received);
      appendSharedExchange(session.exchange, kReceivedMark, received, pieces);
      session.lastActivity = now();
      terminal.lastOutput = Clock::now();
      recordOutput(session, cursor, received, pieces, terminal.lastOutput);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    terminal.masterOpen = false;  // EOF or EIO: nothing holds the terminal any more
  }
  if (terminal.masterOpen) noteInputWaitingAtPrompt(terminal);  // (a fresh prompt came in output)
}

void queueSetupLine(Session& session) {
  const std::string line = session.options.command + "\n";
  recordInput(session, "kor (the set-up line)", 0, line, false);
  queueInput(session.terminal, line, false);
}

void queueInput(Terminal& terminal, std::string bytes, bool hidden) {
  if (bytes.empty()) return;
  terminal.inputBytes += bytes.size();
  terminal.input.push_back(InputChunk{std::move(bytes), 0, hidden});
}

void writeTerminal(Session& session) {
  Terminal& terminal = session.terminal;
  while (!terminal.input.empty() && terminal.masterOpen) {
    InputChunk& chunk = terminal.input.front();
    ssize_t put = write(terminal.master, chunk.bytes.data() + chunk.written, chunk.bytes.size() - chunk.written);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return dropInput(terminal);  // the terminal refuses input: the session is ending
    }
    if (chunk.hidden) {
      if (chunk.written == 0)
        appendExchange(session.exchange, kSentMark, kHiddenInputText, std::strlen(kHiddenInputText));
    } else {
      appendExchange(session.exchange, kSentMark, chunk.bytes.data() + chunk.written, static_cast<size_t>(put));
    }
    chunk.written += static_cast<size_t>(put);
    terminal.inputBytes -= static_cast<size_t>(put);
    if (chunk.written == chunk.bytes.size()) {
      if (chunk.hidden) wipe(chunk.bytes);
      terminal.input.pop_front();
    }
  }
}

void reapShell(Session& session) {
  Terminal& terminal = session.terminal;
  // The daemon adopts the session's orphans (Reaper.h): every child that ended is reaped.
  int status = 0;
  if (reapChildren(terminal.shellPid, status) && terminal.shellAlive) {
    terminal.shellAlive = false;
    terminal.shellStatus = status;
    session.ending = true;
    session.endBy = Clock::now() + kDrainTime;
  }
}

void closeTerminal(Terminal& terminal) {
  dropInput(terminal);
  if (terminal.master >= 0) close(terminal.master);
  terminal.master = -1;
  terminal.masterOpen = false;
}

std::vector<pid_t> hangUpShell(Terminal& terminal) {
  const SessionProcesses processes{terminal.shellPid, &terminal.cgroup};
  if (terminal.shellAlive) {
    kill(-terminal.shellPid, SIGHUP);
    kill(-terminal.shellPid, SIGCONT);
  }
  // What left the shell's process group (a setsid server, a daemonized one) hears it too.
  signalSessionProcesses(processes, SIGTERM);
  signalSessionProcesses(processes, SIGCONT);
  closeTerminal(terminal);
  int status = 0;
  auto deadline = Clock::now() + kHangupGrace;
  bool gone = false;
  while (!gone && Clock::now() < deadline) {
    if (reapChildren(terminal.shellPid, status)) terminal.shellAlive = false;
    gone = !terminal.shellAlive && livingSessionProcesses(processes).empty();
    if (!gone) usleep(10000);
  }
  std::vector<pid_t> survivors;
  if (!gone) survivors = killSessionProcesses(processes, Clock::now() + kKillTime);
  if (reapChildren(terminal.shellPid, status) || survivors.empty()) terminal.shellAlive = false;
  removeSessionCgroup(terminal.cgroup);
  return survivors;
}

std::string exitReason(int status, const std::string& what) {
  if (WIFSIGNALED(status)) return what + " killed by signal " + std::to_string(WTERMSIG(status));
  return what + " exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace kor
