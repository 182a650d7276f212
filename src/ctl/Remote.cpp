// Commands on sessions that live on other hosts: each one is run by the host's korctl through
// the transport (ssh with a shared connection, or a --via command), and its output and status
// come back as they are. This side adds what only it can tell: that the host could not be
// reached, that the link dropped (and how to collect a run that was in flight), and, for a
// follower, where to go on reading once the link is back.
#include "ctl/Remote.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/FdIo.h"
#include "base/Paths.h"
#include "client/Connection.h"
#include "ctl/Input.h"
#include "sessions/Forward.h"

namespace kor {

namespace {

// A follower whose link keeps failing stops after this many attempts in a row.
constexpr int kFollowAttempts = 10;

void say(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "korctl %s: %s\n", command.c_str(), text.c_str());
}

bool writeOut(const std::string& bytes) { return writeFully(1, bytes.data(), bytes.size()); }

// A command forwarded from the command line: the transport writes to our standard output (unless
// output is given a sink) and its standard error comes to ours, after what stdio holds for them.
ForwardOutcome forwardFromHere(const RemoteRecord& record, const std::vector<std::string>& words,
                               const ForwardInput& input, const OutputSink& output = nullptr) {
  std::fflush(stdout);
  return forwardToHost(record, words, input, output, writeToStandardError);
}

// The words after the program: the command word and its arguments, as given.
std::vector<std::string> commandWords(const Invocation& call) {
  return std::vector<std::string>(call.argv + 1, call.argv + call.argc);
}

// The exit status for an outcome that is not the host's korctl's own, with its message.
int reportLink(const std::string& command, const RemoteRecord& remote, const ForwardOutcome& outcome) {
  if (outcome.kind == ForwardOutcome::kEnded) return outcome.status;
  if (outcome.kind == ForwardOutcome::kUnreachable) std::fputs(outcome.transportText.c_str(), stderr);
  std::string text = linkProblemText(remote, outcome);
  if (command == "run" && outcome.kind == ForwardOutcome::kDropped) {
    text += outcome.handle.empty()
                ? " (the command may not have been typed: `korctl read " + remote.name + "` shows)"
                : "; its command goes on: `korctl result " + remote.name + " " + outcome.handle +
                      "` collects its output and exit status";
  }
  say(command, text);
  return kHostUnreachableStatus;
}

// What the forwarded command gets on its standard input; false when a secret to send could not
// be read (reported).
bool inputFor(const Invocation& call, ForwardInput& input) {
  const std::string& command = call.command;
  auto given = [&](const char* positional) {
    return call.args.count(positional) ? call.args[positional].as<std::string>() : std::string();
  };
  input.mode = RemoteStdin::kHold;
  if (command == "attach" || command == "observe") {
    input.mode = isatty(0) && isatty(1) ? RemoteStdin::kTerminal : RemoteStdin::kPass;
  } else if (command == "write") {
    if (!call.args.count("TEXT")) input.mode = RemoteStdin::kPass;
  } else if (command == "writeln") {
    if (call.args.count("secret") && isatty(0)) {
      // Read here, where the terminal is; it travels on the transport's standard input only.
      std::string line;
      if (!typedSecret(line)) return false;
      input.mode = RemoteStdin::kPass;
      input.hasBytes = true;
      input.bytes = line + "\n";
      std::fill(line.begin(), line.end(), '\0');
    } else if (call.args.count("secret") || given("TEXT") == "-") {
      input.mode = RemoteStdin::kPass;
    }
  } else if (command == "run" && given("CMD") == "-") {
    input.mode = RemoteStdin::kPass;
  }
  return true;
}

// read --follow across drops: each attempt follows from where the last one's output ended, so
// no byte comes twice or not at all (exact for the raw bytes; --strip and --clean go on from
// the last whole reply). The host's follower says after each reply where its output stands.
int followRemote(const Invocation& call, const RemoteRecord& remote) {
  long long cursor = call.args.count("cursor") ? call.args["cursor"].as<long long>() : -1;
  const bool raw = !call.args.count("strip") && !call.args.count("clean");
  int failures = 0;
  for (;;) {
    std::vector<std::string> words = {"read", remote.name, "--follow", "--cursor", std::to_string(cursor)};
    if (call.args.count("strip")) words.push_back("--strip");
    if (call.args.count("clean")) words.push_back("--clean");
    long long received = 0;
    bool outputFailed = false;
    const ForwardOutcome outcome = forwardFromHere(remote, words, ForwardInput(), [&](const std::string& bytes) {
      received += static_cast<long long>(bytes.size());
      if (!outputFailed && !writeOut(bytes)) outputFailed = true;
      return !outputFailed;
    });
    if (outputFailed) return 1;
    if (outcome.kind != ForwardOutcome::kDropped && outcome.kind != ForwardOutcome::kUnreachable)
      return reportLink("read", remote, outcome);
    // Raw bytes go on from the byte after the last one printed; stripped or cleaned text from the
    // end of the last whole reply (its text cannot be counted back into bytes).
    const long long reached = followedCursor(outcome, raw ? received : 0);
    if (!raw && !outcome.followMarks.empty()) cursor = outcome.followMarks.back().cursor;
    else if (reached >= 0) cursor = reached;
    failures = outcome.kind == ForwardOutcome::kDropped ? 0 : failures + 1;
    if (failures >= kFollowAttempts) return reportLink("read", remote, outcome);
    if (outcome.kind == ForwardOutcome::kUnreachable) std::fputs(outcome.transportText.c_str(), stderr);
    say("read", "the link to " + remote.host + " dropped; following again from cursor " + std::to_string(cursor));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(2000, 100 << std::min(failures, 5))));
  }
}

// Splits open's remote options (--on, --via, --korctl) off its words.
struct RemoteOpenWords {
  bool on = false, via = false, korctl = false;
  RemoteRecord record;
  std::vector<std::string> rest;  // the words after NAME that go to the host's open
};

RemoteOpenWords splitOpenWords(const std::vector<std::string>& words) {
  RemoteOpenWords split;
  std::string viaText;
  for (size_t i = 3; i < words.size(); ++i) {
    const std::string& word = words[i];
    auto take = [&](const char* option, bool& seen, std::string& value) {
      const std::string name = option;
      if (word == name && i + 1 < words.size()) {
        value = words[++i];
      } else if (word.compare(0, name.size() + 1, name + "=") == 0) {
        value = word.substr(name.size() + 1);
      } else {
        return false;
      }
      seen = true;
      return true;
    };
    if (take("--on", split.on, split.record.host) || take("--via", split.via, viaText) ||
        take("--korctl", split.korctl, split.record.korctl))
      continue;
    split.rest.push_back(word);
  }
  split.record.via = viaWords(viaText);
  if (split.via && !split.on) split.record.host = viaText;
  return split;
}

// Open's words for the host: NAME, a host there (localhost unless one was given), the rest.
std::vector<std::string> hostOpenWords(const std::string& name, const std::vector<std::string>& rest) {
  std::vector<std::string> words = {"open", name};
  if (rest.empty() || rest[0].empty() || rest[0][0] == '-') words.push_back("localhost");
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

bool sameTransport(const RemoteRecord& a, const RemoteRecord& b) { return a.host == b.host && a.via == b.via; }

}  // namespace

int forwardSessionCommand(const Invocation& call, const RemoteRecord& remote) {
  if (call.command == "read" && call.args.count("follow")) return followRemote(call, remote);
  ForwardInput input;
  if (!inputFor(call, input)) return 1;
  const ForwardOutcome outcome = forwardFromHere(remote, commandWords(call), input);
  std::fill(input.bytes.begin(), input.bytes.end(), '\0');
  const int status = reportLink(call.command, remote, outcome);
  if (call.command == "kill" && outcome.kind == ForwardOutcome::kEnded && status == 0) removeRemoteRecord(remote.name);
  return status;
}

int openRemote(const std::vector<std::string>& words, bool& handled) {
  handled = false;
  if (words.size() < 3) return 0;
  const std::string& name = words[2];
  RemoteOpenWords split = splitOpenWords(words);
  RemoteRecord known;
  const bool recorded = loadRemoteRecord(name, known);
  if (!split.on && !split.via) {
    if (!recorded || split.korctl) return 0;
    handled = true;
    return reportLink("open", known, forwardFromHere(known, hostOpenWords(name, split.rest), ForwardInput()));
  }
  handled = true;
  const std::string nameProblem = newSessionNameProblem(name);
  if (!nameProblem.empty()) {
    say("open", nameProblem);
    return 2;
  }
  if (split.record.host.empty() || (split.via && split.record.via.empty())) {
    say("open", "--on needs a HOST and --via a command (korctl open NAME --on HOST [--via CMD])");
    return 2;
  }
  split.record.name = name;
  if (recorded && !sameTransport(known, split.record)) {
    std::fprintf(stderr, "korctl: session '%s' is on %s, not %s -- pick a different name (e.g. add a unique suffix)\n",
                 name.c_str(), known.host.c_str(), split.record.host.c_str());
    return 2;
  }
  if (acceptsConnections(resolveEndpoint(name))) {
    say("open", "session '" + name + "' runs on this machine; pick another name for one on " + split.record.host);
    return 2;
  }
  const ForwardOutcome outcome = forwardFromHere(split.record, hostOpenWords(name, split.rest), ForwardInput());
  const bool started = (outcome.kind == ForwardOutcome::kEnded && (outcome.status == 0 || outcome.status == 3)) ||
                       outcome.kind == ForwardOutcome::kDropped;
  if (started) {
    const std::string problem = saveRemoteRecord(split.record);
    if (!problem.empty()) {
      say("open", "session '" + name + "' runs on " + split.record.host + ", but its record could not be written: " +
                      problem);
      return 1;
    }
  }
  switch (outcome.kind) {
    case ForwardOutcome::kMissing:
    case ForwardOutcome::kUnreachable:
    case ForwardOutcome::kIncompatible:
      if (outcome.kind == ForwardOutcome::kUnreachable) std::fputs(outcome.transportText.c_str(), stderr);
      say("open", (outcome.kind == ForwardOutcome::kUnreachable ? "cannot reach " + split.record.host
                                                                 : linkProblemText(split.record, outcome)) +
                      "; nothing was started");
      return outcome.kind == ForwardOutcome::kMissing ? 127 : outcome.kind == ForwardOutcome::kIncompatible ? 1
                                                                                                           : kHostUnreachableStatus;
    default:
      return reportLink("open", split.record, outcome);
  }
}

std::string remoteOpenHelp() {
  return "  --on HOST   Start the session on HOST ([user@]host[:port], as ssh\n"
         "              takes it, ~/.ssh/config included), where korctl is\n"
         "              installed: it lives there and survives a dropped link;\n"
         "              every command on NAME runs there over one shared ssh\n"
         "              connection per host\n"
         "  --via CMD   Reach the host through CMD instead of ssh: any command\n"
         "              (words split at blanks) that runs its last argument, a\n"
         "              shell command line, at the host (docker exec -i C sh -c)\n"
         "  --korctl K  How the host's shell runs korctl (default korctl)\n";
}

}  // namespace kor
