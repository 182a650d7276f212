#include "ctl/Dispatch.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/Durations.h"
#include "base/Signals.h"
#include "base/StdoutWriter.h"
#include "base/Version.h"
#include "client/Connection.h"
#include "client/Session.h"
#include "ctl/CommandTable.h"
#include "ctl/CommandWords.h"
#include "ctl/Remote.h"
#include "sessions/Forward.h"
#include "text/Suggest.h"

namespace kor {

namespace {

void onInterrupt(int) { _exit(130); }

// The option library quotes names with typographic quotes on this platform; messages use
// plain apostrophes everywhere.
std::string plainQuotes(std::string text) {
  for (const char* quote : {"\xe2\x80\x98", "\xe2\x80\x99"}) {
    for (size_t at; (at = text.find(quote)) != std::string::npos;) text.replace(at, 3, "'");
  }
  return text;
}

// Asked for, the overview is the result (standard output); after a usage error it goes with
// the message to standard error.
int showOverview() { return writeStdout(overviewText()) ? 0 : 1; }
void printOverviewAfterError() { std::fputs(overviewText().c_str(), stderr); }

// The one command (or global word) a mistyped word was probably meant to be, else "".
std::string likelyCommand(const std::string& word) {
  std::vector<std::string> words{"help", "version"};
  for (const CommandEntry* entry : commandTable()) words.push_back(entry->name);
  const std::vector<std::string> close = closestWords(word, words);
  return close.size() == 1 ? close[0] : "";
}

void suggestCommand(const std::string& word) {
  const std::string guess = likelyCommand(word);
  if (!guess.empty()) std::fprintf(stderr, "korctl: did you mean '%s'?\n", guess.c_str());
}

// `korctl help [COMMAND]`: a known command's help on standard output, else the overview.
int showHelp(int argc, char** argv) {
  if (argc >= 3 && findCommand(argv[2])) return writeStdout(commandHelp(argv[2])) ? 0 : 1;
  if (argc >= 3 && std::string(argv[2]) != "help") {
    std::fprintf(stderr, "korctl help: unknown command '%s'\n", argv[2]);
    suggestCommand(argv[2]);
  }
  return showOverview();
}

// Parses the words after the command word with its table, once they follow the one rule for
// numbers and words (ctl/CommandWords.h); false (reported) when they do not.
bool parseArguments(const CommandEntry& entry, Invocation& call) {
  cxxopts::Options options = buildCommandOptions(entry.name);
  const std::string problem = commandWordsProblem(options, std::vector<std::string>(call.argv + 2, call.argv + call.argc));
  if (!problem.empty()) {
    std::fprintf(stderr, "korctl %s: %s\n", entry.name, problem.c_str());
    return false;
  }
  try {
    call.args = options.parse(call.argc - 1, call.argv + 1);
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korctl %s: %s\n", entry.name, plainQuotes(error.what()).c_str());
    return false;
  }
}

// By when the command's exchanges with its daemon must be done: its own time limit (--timeout,
// kill's --wait) and a little more for its last exchanges, or kUnlimitedBound for a command
// without one. Commands that run until interrupted (--follow, attach, observe, mcp) have none.
constexpr double kExchangeGrace = 5;  // run settles up to 2 s after an interrupt
constexpr double kUnlimitedBound = 40;  // each request is answered within kAnswerWithin; this bounds them all

// Whether the command's table gives option a default value.
bool hasDefault(const std::string& command, const std::string& option) {
  const cxxopts::Options options = buildCommandOptions(command);
  for (const cxxopts::HelpOptionDetails& details : options.group_help("").options)
    if (!details.l.empty() && details.l.front() == option) return details.has_default;
  return false;
}

void limitExchanges(const std::string& command, const cxxopts::ParseResult& args) {
  // record paces its own exchanges (its whole export may take as long as its output is big).
  if (command == "attach" || command == "observe" || command == "mcp" || command == "record" || args.count("follow"))
    return;
  double limit = kUnlimitedBound;
  // The option library reads only values given or defaulted (another is no value at all).
  const std::string option = command == "kill" ? "wait" : "timeout";
  if (args.count(option) || hasDefault(command, option)) {
    const double seconds = args[option].as<double>();
    if (seconds > 0) limit = seconds + kExchangeGrace;
  }
  setExchangeDeadline(ExchangeClock::now() + std::chrono::milliseconds(durationMillis(limit)));
}

}  // namespace

int dispatch(int argc, char** argv) {
  if (argc < 2) {
    printOverviewAfterError();
    return 2;
  }
  Invocation call;
  call.command = argv[1];
  call.argc = argc;
  call.argv = argv;
  setSignalAction(SIGINT, onInterrupt);  // ends at once, without flushing or clean-up

  const std::string& command = call.command;
  if (command == "-h" || command == "--help") return showOverview();
  if (command == "-v" || command == "version" || command == "--version") {
    return writeStdout(std::string("korctl version ") + kVersion + "\n") ? 0 : 1;
  }
  if (command == "help") return showHelp(argc, argv);
  // Hidden: the forwarding protocol this korctl speaks, for the korctl of another machine.
  if (command == "--protocol") return writeStdout(std::to_string(kRemoteProtocol) + "\n") ? 0 : 1;

  const CommandEntry* entry = findCommand(command);
  if (!entry) {
    std::fprintf(stderr, "korctl: unknown command '%s'\n", command.c_str());
    printOverviewAfterError();
    suggestCommand(command);
    return 2;
  }
  setInputSource(command);  // what this command types, the session's records say it typed
  if (entry->arguments == Arguments::kRaw) return entry->run(call);

  if (!parseArguments(*entry, call)) return 2;
  if (call.args.count("help")) return writeStdout(commandHelp(command)) ? 0 : 1;
  limitExchanges(command, call.args);
  if (entry->arguments == Arguments::kSession) {
    if (!call.args.count("NAME")) {
      std::fprintf(stderr, "korctl %s: missing session NAME\n", entry->name);
      return 2;
    }
    call.name = call.args["NAME"].as<std::string>();
    RemoteRecord remote;
    if (!forwardedHere() && loadRemoteRecord(call.name, remote)) return forwardSessionCommand(call, remote);
  }
  return entry->run(call);
}

}  // namespace kor
