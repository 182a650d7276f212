#include "kor/Serve.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/StatusFile.h"
#include "kor/Dispatch.h"
#include "kor/Ended.h"
#include "kor/Login.h"
#include "kor/Memory.h"
#include "kor/Recording.h"
#include "kor/ScreenRequests.h"
#include "kor/SignalPipe.h"
#include "kor/StatusFileKeeper.h"
#include "kor/Terminal.h"
#include "kor/Waiting.h"
#include "kor/WindowFile.h"

namespace kor {

namespace {

// What the screen model answered the programs' queries is typed into the terminal, as a
// terminal's answers are.
void typeScreenAnswers(Session& session) {
  std::string answers = takeScreenAnswers(session.screen);
  if (answers.empty() || !session.terminal.shellAlive || !session.terminal.masterOpen) return;
  noteMarksInput(session.terminal.marks);
  queueInput(session.terminal, std::move(answers), false);
}

// Why the session stops now, or "" while it goes on.
std::string stopReason(const Session& session) {
  if (terminateSignal()) return "daemon terminated by signal " + std::to_string(terminateSignal());
  if (session.killRequested) return "killed by request";
  if (lingerOver(session)) return "its time as an ended session is up";
  if (session.ending && (!session.terminal.masterOpen || Clock::now() >= session.endBy))
    return exitReason(session.terminal.shellStatus, session.login.remote ? "ssh" : "shell");
  return "";
}

// Input still arriving counts against the queued-input limit from its header on.
RequestLimits requestLimits(const Session& session) {
  RequestLimits limits;
  limits.queuedInput = session.terminal.inputBytes + inputInFlight(session.clients);
  return limits;
}

// Requests that have already arrived on connections not served yet: a connection queued on the
// listening socket would be reset when it closes, so it is taken and answered like any other.
void serveArrivedRequests(Session& session) {
  acceptClients(session.files.listenFd, session.clients, session.maxClients);
  for (Client& client : session.clients) {
    if (client.answered || !wantsRead(client)) continue;
    if (readClient(client, requestLimits(session)) == ClientRead::Request) handleRequest(session, client);
  }
}

// What the ended reason adds for processes the session's end could not end.
std::string survivorsText(const std::vector<pid_t>& survivors) {
  std::string pids;
  for (pid_t pid : survivors) pids += (pids.empty() ? "" : " ") + std::to_string(pid);
  return std::to_string(survivors.size()) + (survivors.size() == 1 ? " process" : " processes") +
         " it started outlived it (pid " + pids + ")";
}

std::vector<long long> pidList(const std::vector<pid_t>& pids) { return std::vector<long long>(pids.begin(), pids.end()); }

void endSession(Session& session, const std::string& stopped) {
  // An ended session keeps the reason its shell ended with, also when it is killed later.
  const bool wasEnded = session.ended.ended;
  const std::string reason = wasEnded ? session.ended.reason : endedReason(session, stopped);
  const std::string ended = "session '" + session.options.name + "' ended: " + reason;
  // From here on the listing asks the daemon, and hears what every client hears.
  removeStatusFile(session.statusFile);
  // The ended reason is on disk before anyone can find the socket gone. Requests that have
  // arrived are served, and every client hears that the session ended. Then what the session
  // started is ended, and only then does the socket's name go: once it refuses connections
  // (what kill --wait waits for) the session's processes are gone, or the ended reason names
  // those that outlived it. A client that asks again meanwhile waits to be accepted and hears
  // the ended reason too, rather than a bare reset.
  if (!wasEnded) writeGone(session.files, reason);
  serveArrivedRequests(session);
  answerWaiters(session, true);
  for (Client& client : session.clients)
    if (!client.answered) queueError(client, ended);
  flushReplies(session.clients);
  finishLogin(session, reason);
  dropClients(session.clients);
  closeAuditLog(session, reason);
  const std::vector<pid_t> survivors = hangUpShell(session.terminal);
  if (!survivors.empty()) writeGone(session.files, reason + "; " + survivorsText(survivors), pidList(survivors));
  removeWindowFile(session);
  removeSocketName(session.files);
  refuseWaiting(session.files.listenFd, survivors.empty() ? ended : ended + "; " + survivorsText(survivors));
  stopListening(session.files);
}

// The descriptors of one pass: listener, signal pipe, terminal, the screen model's wake-up,
// then one per client.
struct PollSet {
  std::vector<struct pollfd> fds;
  std::vector<Client*> clients;
  int timeoutMs = 0;
};
constexpr size_t kFirstClient = 4;
constexpr auto kQuietBeforeGivingBack = std::chrono::seconds(1);
// Out of descriptors, a waiting connection keeps the listener readable: rest instead of spinning.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

PollSet pollSetFor(Session& session, Clock::time_point due) {
  PollSet set;
  const Terminal& terminal = session.terminal;
  auto now = Clock::now();
  const bool listening = now >= session.acceptAgainAt;
  set.fds.push_back({listening ? session.files.listenFd : -1, POLLIN, 0});
  set.fds.push_back({signalPipeReadEnd(), POLLIN, 0});
  short terminalEvents = 0;
  if (terminal.masterOpen) {
    if (screenTakesOutput(session)) terminalEvents = POLLIN;
    if (!terminal.input.empty()) terminalEvents |= POLLOUT;
  }
  set.fds.push_back({terminal.masterOpen ? terminal.master : -1, terminalEvents, 0});
  set.fds.push_back({screenWakeFd(session.screen), POLLIN, 0});
  auto wake = now + std::chrono::seconds(1);
  if (session.ending && session.endBy < wake) wake = session.endBy;
  if (session.ended.ended && session.ended.keepUntil < wake) wake = session.ended.keepUntil;
  if (due < wake) wake = due;
  if (!listening && session.acceptAgainAt < wake) wake = session.acceptAgainAt;
  wake = std::min(wake, auditDue(session));
  for (Client& client : session.clients) {
    short events = 0;
    if (replyPending(client)) events |= POLLOUT;
    if (wantsRead(client)) events |= POLLIN;
    set.fds.push_back({client.fd, events, 0});
    set.clients.push_back(&client);
    wake = std::min(wake, waiterDue(session, client));
  }
  set.timeoutMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()) + 1;
  if (set.timeoutMs < 0) set.timeoutMs = 0;
  if (session.screenBusy) set.timeoutMs = std::min<int>(set.timeoutMs, kScreenLookAgain.count());
  return set;
}

// One client's events; false when it is done with.
bool serveClient(Session& session, Client& client, short revents) {
  bool keep = true;
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    if (wantsRead(client)) {
      ClientRead read = readClient(client, requestLimits(session));
      if (read == ClientRead::Request) handleRequest(session, client);
      keep = read != ClientRead::Drop;
    } else if (!(revents & POLLIN)) {
      keep = replyPending(client);
    }
  }
  if (keep && replyPending(client)) keep = writeClient(client);
  else if (keep && client.answered && !replyPending(client) && client.reader.discard == 0) keep = false;
  // A parked request past its wait is answered by answerWaiters, never dropped unanswered.
  if (keep && !isParked(client) && Clock::now() > clientDeadline(client)) keep = false;
  return keep;
}

// Takes new connections and serves at once the requests that came with them (a client sends
// its request as soon as it connects), which saves a pass of the loop per exchange: a listing
// of many sessions waits on each daemon's turn on the processor.
void acceptAndServe(Session& session) {
  const size_t known = session.clients.size();
  if (!acceptClients(session.files.listenFd, session.clients, session.maxClients))
    session.acceptAgainAt = Clock::now() + kAcceptRest;
  auto client = std::next(session.clients.begin(), static_cast<long>(known));
  while (client != session.clients.end()) {
    if (serveClient(session, *client, POLLIN)) {
      ++client;
    } else {
      dropClient(*client);
      client = session.clients.erase(client);
    }
  }
}

void servePass(Session& session) {
  PollSet set = pollSetFor(session, advanceLogin(session));
  int ready = poll(set.fds.data(), set.fds.size(), set.timeoutMs);
  if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
  // Once the terminal has been quiet for a second after output: what taking it freed goes back.
  const auto now = Clock::now();
  if (ready == 0 && session.memoryGivenBackAt < session.terminal.lastOutput &&
      now - session.terminal.lastOutput >= kQuietBeforeGivingBack) {
    parkScreen(session.screen);
    releaseUnwrittenRoom(session.output.chain);
    giveBackStackBelowCaller();  // (first: asking for the stack's bounds allocates)
    giveBackFreeMemory();
    session.memoryGivenBackAt = now;
  }

  if (set.fds[1].revents) {
    drainSignalPipe();
    reapShell(session);
  }
  if (set.fds[3].revents) {
    clearScreenWake(session.screen);
    typeScreenAnswers(session);
  }
  const short terminalEvents = set.fds[2].revents;
  if (terminalEvents & (POLLIN | POLLHUP | POLLERR)) readTerminal(session);
  if (session.terminal.masterOpen && (terminalEvents & POLLOUT)) writeTerminal(session);
  answerWaiters(session, false);

  std::vector<Client*> finished;
  for (size_t i = 0; i < set.clients.size(); ++i)
    if (!serveClient(session, *set.clients[i], set.fds[kFirstClient + i].revents)) finished.push_back(set.clients[i]);
  for (Client* client : finished) {
    dropClient(*client);
    session.clients.remove_if([client](const Client& c) { return &c == client; });
  }
  if (set.fds[0].revents & POLLIN) acceptAndServe(session);
  // Input queued by this pass goes out at once when the terminal takes it.
  if (session.terminal.masterOpen && !session.terminal.input.empty()) writeTerminal(session);
  answerWaiters(session, false);  // what that input added to the exchange record
  session.screenBusy = followScreen(session);
  keepAuditLog(session);
}

}  // namespace

void serve(Session& session) {
  session.maxClients = clientLimit();
  startScreenDrawing(session.screen);
  session.statusFile.path = statusFilePathFor(session.files.socketPath);
  std::string reason;
  for (;;) {
    reason = stopReason(session);
    if (reason.empty()) {
      keepStatusFile(session);
      servePass(session);
    } else if (!session.ended.ended && shouldLinger(session)) {
      enterEnded(session, reason);
    } else {
      break;
    }
  }
  endSession(session, reason);
}

}  // namespace kor
