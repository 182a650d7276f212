// korctl run NAME CMD: runs one shell command in the session, prints its output verbatim and
// exits with its exit status.
#include <csignal>
#include <cstdio>
#include <utility>

#include "base/StdoutWriter.h"
#include "ctl/CommandTable.h"
#include "ctl/Input.h"
#include "ctl/Report.h"
#include "run/RunCommand.h"
#include "sessions/Forward.h"
#include "text/Budget.h"
#include "text/Clean.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  o.add_options()("timeout", "Seconds before giving up", value<double>()->default_value("60"), "S")
      ("framing",
       "Run framing: auto (detect), osc133 (bracketed paste + OSC 133; cleanest, "
       "needs shell integration), or mark (echo-marker here-doc; works on any shell)",
       value<std::string>()->default_value("auto"), "MODE")
      ("detach",
       "Type the command and return at once, printing a handle: the command runs on, and "
       "`korctl result NAME HANDLE` collects its output and exit status later, from any process");
  addOutputOptions(o);
  o.add_options("positional")("NAME", "session", value<std::string>())
      ("CMD", "command to run; - reads it from standard input", value<std::string>());
  parsePositional(o, {"NAME", "CMD"});
}

bool parseFraming(const std::string& word, Framing& framing) {
  if (word == "auto") framing = kFramingAuto;
  else if (word == "osc133") framing = kFramingOsc133;
  else if (word == "mark") framing = kFramingMark;
  else return false;
  return true;
}

int execute(const Invocation& call) {
  if (!call.args.count("CMD")) {
    std::fprintf(stderr, "korctl run: missing CMD\n");
    return 2;
  }
  const std::string framingWord = call.args["framing"].as<std::string>();
  Framing framing;
  if (!parseFraming(framingWord, framing)) {
    std::fprintf(stderr, "korctl run: unknown --framing '%s' (want auto|osc133|mark)\n", framingWord.c_str());
    return 2;
  }
  bool strip, clean;
  long long maxBytes;
  if (!parseOutputOptions(call, strip, clean, maxBytes)) return 2;
  // Ctrl-C or SIGTERM calls the run off: before its frame is typed nothing is; after, the
  // command is interrupted, and what it printed until then is printed.
  // The exit status is the signal's, 130 or 143.
  static CancelToken signalled;
  cancelOnSignal(SIGINT, signalled);
  cancelOnSignal(SIGTERM, signalled);
  std::string cmd = call.args["CMD"].as<std::string>();
  if (cmd == "-" && !textFromStdin("run", cmd)) return 2;
  SocketSession session = SocketSession::named(call.name);
  RunOptions options;
  options.keepRunning = call.args.count("detach") > 0;
  if (forwardedHere()) options.typed = announceRunHandle;  // for a caller whose link may drop
  RunOutcome outcome = runCommand(session, cmd, framing,
                                  call.args["timeout"].as<double>(), &signalled, options);
  if (outcome.end == RunEnd::kRunning) return writeStdout(outcome.handle + "\n") ? 0 : 2;
  return printRunOutput(call.command, call.name, outcome, clean, strip, maxBytes, &signalled);
}

}  // namespace

void addOutputOptions(cxxopts::Options& o) {
  o.add_options()("strip", "Print the output as `read --strip` does: escape sequences and carriage returns removed")
      ("clean", kCleanOptionHelp)
      ("max-bytes",
       "Print at most N bytes of the output: its beginning and its end, with a line between them that "
       "says how much was left out and how to read it (0: all of it)",
       value<long long>()->default_value("0"), "N");
}

bool parseOutputOptions(const Invocation& call, bool& strip, bool& clean, long long& maxBytes) {
  strip = call.args.count("strip") > 0;
  clean = call.args.count("clean") > 0;
  if (strip && clean) {
    std::fprintf(stderr, "korctl %s: --strip and --clean do not go together\n", call.command.c_str());
    return false;
  }
  maxBytes = call.args["max-bytes"].as<long long>();
  if (maxBytes < 0) {
    std::fprintf(stderr, "korctl %s: --max-bytes must be 0 (no limit) or more (got %lld)\n", call.command.c_str(),
                 maxBytes);
    return false;
  }
  return true;
}

int printRunOutput(const std::string& command, const std::string& name, const RunOutcome& outcome, bool clean,
                   bool strip, long long maxBytes, const CancelToken* signalled) {
  int status = reportRun(outcome, command.c_str());
  if (outcome.end == RunEnd::kCancelled && signalled && signalled->reason() > 0) status = 128 + signalled->reason();
  // A run that gave up prints what the command printed until then (often nothing).
  if (outcome.output.empty()) return status;
  auto show = [&](const std::string& raw) { return clean ? cleanText(raw) : shownOutput(raw, strip); };
  if (maxBytes == 0 || outcome.output.size() <= static_cast<size_t>(maxBytes))
    return writeStdout(show(outcome.output)) ? status : 2;
  const long long first = outcome.outputCursor;
  auto hint = [&](long long cursor) {
    return first >= 0 ? "korctl read " + name + " --cursor " + std::to_string(cursor) + " shows them"
                      : "korctl read " + name + " shows them";
  };
  const BudgetedText text = budgetText(outcome.output, first, static_cast<size_t>(maxBytes), show, hint);
  return writeStdout(text.text) ? status : 2;
}

namespace {

std::string helpTail() {
  return "  Nothing is typed while a program other than the shell has the session's terminal\n"
         "  (python3, vim, a pager): run exits 126 and names it; `korctl screen NAME` shows it,\n"
         "  `korctl write`, `writeln` and `key` reach it.\n";
}

}  // namespace

extern const CommandEntry kRunCommand = {
    "run",
    "Run a command; print its output verbatim, exit with its code.",
    "run a command; capture its verbatim output + exit code",
    "NAME CMD [OPTION...]",
    Arguments::kSession,
    addOptions,
    execute,
    helpTail,
};

}  // namespace kor
