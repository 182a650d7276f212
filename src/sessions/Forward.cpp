// Forwarding a command to a session's host: the transport as a child process with our standard
// output, a pipe for its standard error (markers taken out) and, unless the caller's input is
// the command's data, a pipe held open on its standard input. The host's korctl watches that
// pipe: its end means the caller or the link has gone, and it ends at once, leaving a run it
// was collecting to run on (its handle collects it).
#include "sessions/Forward.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/FdIo.h"

namespace kor {

namespace {

constexpr char kMarker[] = "\x1ekorctl-forward:";
constexpr size_t kMarkerLength = sizeof(kMarker) - 1;
constexpr size_t kMaxTransportText = 65536;

bool forwarded = false;
bool markersOn = false;

std::string markerLine(const std::string& text) { return markersOn ? kMarker + text + "\n" : std::string(); }

// The caller holds our standard input open and writes nothing: when it ends, the caller (or
// the link to it) is gone, and so is anyone to tell anything to.
void endWhenInputEnds() {
  std::thread([] {
    char byte;
    for (;;) {
      const ssize_t n = read(0, &byte, 1);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      _exit(kHostUnreachableStatus);
    }
  }).detach();
}

int exitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 255;
}

// Takes what arrived on the transport's standard error: marker lines into outcome, the rest to
// the sink (once the host's korctl has started) or into the transport's text (before).
struct ErrorStream {
  ForwardOutcome& outcome;
  const ForwardSink& sink;
  bool started = false;
  bool ended = false;
  std::string pending;

  void emit(const std::string& text) {
    if (text.empty()) return;
    if (!started) {
      if (outcome.transportText.size() < kMaxTransportText) outcome.transportText += text;
    } else {
      sink(text);
    }
  }

  void take(const char* data, size_t length) {
    pending.append(data, length);
    for (;;) {
      const size_t mark = pending.find('\x1e');
      if (mark == std::string::npos) {
        emit(pending);
        pending.clear();
        return;
      }
      emit(pending.substr(0, mark));
      pending.erase(0, mark);
      const size_t end = pending.find('\n');
      if (end == std::string::npos) {
        if (pending.size() > 256) {  // no marker is that long: plain text with the byte in it
          emit(pending);
          pending.clear();
        }
        return;
      }
      const std::string line = pending.substr(0, end);
      if (!takeMarkerLine(line, outcome, started, ended)) emit(line + "\n");
      pending.erase(0, end + 1);
    }
  }

  void finish() {
    emit(pending);
    pending.clear();
  }
};

}  // namespace

bool forwardedHere() { return forwarded; }

long long followedCursor(const ForwardOutcome& outcome, long long received) {
  for (auto mark = outcome.followMarks.rbegin(); mark != outcome.followMarks.rend(); ++mark)
    if (mark->bytes <= received) return mark->cursor + (received - mark->bytes);
  return -1;
}

std::string linkProblemText(const RemoteRecord& record, const ForwardOutcome& outcome) {
  const std::string& host = record.host;
  switch (outcome.kind) {
    case ForwardOutcome::kMissing:
      return "no korctl on " + host + ": its shell could not run '" + record.korctl +
             "' (install korctl there, or name it with open's --korctl)";
    case ForwardOutcome::kIncompatible:
      return "the korctl on " + host + " cannot talk to this one (forwarding protocol " +
             (outcome.remoteProtocol ? std::to_string(outcome.remoteProtocol) : std::string("none")) + " there, " +
             std::to_string(kRemoteProtocol) + " here): install the same korctl version there";
    case ForwardOutcome::kUnreachable:
      return "cannot reach " + host + ", the host of session '" + record.name +
             "' (the session, if it runs, goes on there)";
    case ForwardOutcome::kDropped:
      return "the link to " + host + " dropped; session '" + record.name + "' goes on there";
    case ForwardOutcome::kEnded:
      break;
  }
  return "";
}

bool takeForwardingWord(const std::string& word, bool& protocolOk) {
  static const std::string kWord = "--forwarded=";
  if (word.compare(0, kWord.size(), kWord) != 0) return false;
  forwarded = true;
  const std::string rest = word.substr(kWord.size());
  const size_t colon = rest.find(':');
  const std::string protocol = rest.substr(0, colon), mode = colon == std::string::npos ? "" : rest.substr(colon + 1);
  markersOn = mode != "tty";
  protocolOk = protocol == std::to_string(kRemoteProtocol);
  if (protocolOk && mode == "hold") endWhenInputEnds();
  return true;
}

std::string startMarker() { return markerLine("start " + std::to_string(kRemoteProtocol)); }
std::string refusalMarker() { return markerLine("refuse " + std::to_string(kRemoteProtocol)); }
std::string runHandleMarker(const std::string& handle) { return markerLine("handle " + handle); }
std::string exitMarker(int status) { return markerLine("exit " + std::to_string(status)); }
std::string followCursorMarker(long long next, long long total) {
  return markerLine("cursor " + std::to_string(next) + " " + std::to_string(total));
}

bool takeMarkerLine(const std::string& line, ForwardOutcome& outcome, bool& started, bool& ended) {
  if (line.compare(0, kMarkerLength, kMarker) != 0) return false;
  const std::string body = line.substr(kMarkerLength);
  const size_t space = body.find(' ');
  if (space == std::string::npos) return false;
  const std::string what = body.substr(0, space), value = body.substr(space + 1);
  if (what == "start") {
    started = true;
  } else if (what == "refuse") {
    outcome.kind = ForwardOutcome::kIncompatible;
    outcome.remoteProtocol = std::atoi(value.c_str());
    ended = true;
  } else if (what == "handle") {
    outcome.handle = value;
  } else if (what == "cursor") {
    long long next = -1, total = 0;
    if (std::sscanf(value.c_str(), "%lld %lld", &next, &total) != 2) return false;
    outcome.followMarks.push_back({next, total});
  } else if (what == "exit") {
    outcome.kind = ForwardOutcome::kEnded;
    outcome.status = std::atoi(value.c_str());
    ended = true;
  } else {
    return false;
  }
  return true;
}

ForwardOutcome forwardToHost(const RemoteRecord& record, const std::vector<std::string>& words,
                             const ForwardInput& input, const OutputSink& outputSink,
                             const ForwardSink& errorSink) {
  ForwardOutcome outcome;
  const bool probe = input.timeLimitSeconds > 0;
  std::vector<std::string> argv = transportWords(record, input.mode, probe);
  argv.push_back(remoteCommandLine(record, words, input.mode));
  std::vector<char*> cargs;  // made before fork: a child of a threaded process only execs
  for (std::string& word : argv) cargs.push_back(&word[0]);
  cargs.push_back(nullptr);
  const std::string execFailed = "korctl: cannot run " + argv[0] + "\n";
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(input.timeLimitSeconds * 1000));
  const bool terminal = input.mode == RemoteStdin::kTerminal;
  const bool feedInput = input.mode == RemoteStdin::kHold || input.hasBytes;

  int errors[2] = {-1, -1}, feed[2] = {-1, -1}, output[2] = {-1, -1};
  if ((!terminal && pipe2(errors, O_CLOEXEC) != 0) || (feedInput && pipe2(feed, O_CLOEXEC) != 0) ||
      (outputSink && !terminal && pipe2(output, O_CLOEXEC) != 0)) {
    outcome.transportText = std::string("korctl: cannot make a pipe: ") + std::strerror(errno) + "\n";
    return outcome;
  }
  termios mode = {};
  const bool haveMode = terminal && tcgetattr(0, &mode) == 0;
  const pid_t pid = fork();
  if (pid == 0) {
    if (feedInput) dup2(feed[0], 0);
    if (output[1] >= 0) dup2(output[1], 1);
    if (!terminal) dup2(errors[1], 2);
    execvp(cargs[0], cargs.data());
    (void)!write(2, execFailed.data(), execFailed.size());
    _exit(255);
  }
  if (!terminal) close(errors[1]);
  if (feedInput) close(feed[0]);
  if (output[1] >= 0) close(output[1]);
  if (pid < 0) {
    outcome.transportText = std::string("korctl: cannot start the transport: ") + std::strerror(errno) + "\n";
    if (!terminal) close(errors[0]);
    if (feedInput) close(feed[1]);
    if (output[0] >= 0) close(output[0]);
    return outcome;
  }
  if (input.hasBytes) {
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);  // a transport that has gone only fails the write
    (void)writeFully(feed[1], input.bytes.data(), input.bytes.size());
    sigaction(SIGPIPE, &previous, nullptr);
    close(feed[1]);
    feed[1] = -1;
  }

  int waitStatus = 0;
  bool reaped = false;
  if (terminal) {
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    // An ssh killed with the link leaves the terminal as it had set it (raw): put it back.
    if (haveMode) tcsetattr(0, TCSADRAIN, &mode);
    // No markers at a terminal: ssh's own status for a failed link, or a killed transport.
    const int status = exitStatusOf(waitStatus);
    outcome.kind = status == 255 || WIFSIGNALED(waitStatus) ? ForwardOutcome::kDropped : ForwardOutcome::kEnded;
    outcome.status = status;
  } else {
    ErrorStream stream{outcome, errorSink, false, false, {}};
    char buffer[65536];
    // Until the host's korctl says it has ended and its output has all come, or the transport
    // ends; a connection master that an ssh leaves in the background may hold the pipes open
    // after the transport has ended.
    bool errorsOpen = true, outputOpen = output[0] >= 0;
    while ((errorsOpen && !stream.ended) || outputOpen) {
      pollfd watch[2] = {{errorsOpen && !stream.ended ? errors[0] : -1, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}};
      const int ready = poll(watch, 2, reaped ? 0 : 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        for (int i = 0; i < 2; ++i) {
          if (!watch[i].revents) continue;
          const ssize_t n = read(watch[i].fd, buffer, sizeof buffer);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            (i == 0 ? errorsOpen : outputOpen) = false;
          } else if (i == 0) {
            stream.take(buffer, static_cast<size_t>(n));
          } else if (!outputSink(std::string(buffer, static_cast<size_t>(n)))) {
            outputOpen = false;
            kill(pid, SIGTERM);
          }
        }
        continue;
      }
      if (reaped) break;
      reaped = waitpid(pid, &waitStatus, WNOHANG) == pid;
      if (!reaped && probe && std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);  // a host that takes the connection and never answers
        outputOpen = errorsOpen = false;
      }
    }
    stream.finish();
    close(errors[0]);
    if (output[0] >= 0) close(output[0]);
    if (!reaped) {
      while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
      }
    }
    if (!stream.ended) {
      outcome.status = exitStatusOf(waitStatus);
      if (stream.started) outcome.kind = ForwardOutcome::kDropped;
      else if (outcome.status == 127 || outcome.status == 126) outcome.kind = ForwardOutcome::kMissing;
      else if (outcome.transportText.find("unknown command '--forwarded") != std::string::npos)
        outcome.kind = ForwardOutcome::kIncompatible;
      else outcome.kind = ForwardOutcome::kUnreachable;
    }
  }
  if (feed[1] >= 0) close(feed[1]);
  return outcome;
}

}  // namespace kor
