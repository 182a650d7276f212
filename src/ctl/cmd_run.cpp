// korctl run NAME CMD: runs one shell command in the session, prints its output verbatim and
// exits with its exit status.
#include <csignal>
#include <cstdio>
#include <utility>

#include "base/FdIo.h"
#include "base/StdoutWriter.h"
#include "ctl/CommandTable.h"
#include "ctl/Input.h"
#include "ctl/Report.h"
#include "run/RunCommand.h"
#include "run/RunResult.h"
#include "sessions/Forward.h"
#include "text/JsonBytes.h"
#include "text/Clean.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  // --framing is kept as a word here and turned into a Framing in execute, so an unknown word ends
  // with status 2 before any session is contacted.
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

// Only the three exact words match, so "Auto" or "OSC133" return false, and framing is left
// unassigned for the caller to ignore.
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
  OutputOptions output;
  // Every option error returns 2 before the signal handlers are set, standard input is read or the
  // session is reached.
  if (!parseOutputOptions(call, output)) return 2;
  // Ctrl-C or SIGTERM calls the run off: before its frame is typed nothing is; after, the
  // command is interrupted, and what it printed until then is printed.
  // The exit status is the signal's, 130 or 143.
  static CancelToken signalled;
  // The token is static so that it stays valid for the rest of the process, for as long as
  // cancelOnSignal may use it.
  cancelOnSignal(SIGINT, signalled);
  cancelOnSignal(SIGTERM, signalled);
  std::string cmd = call.args["CMD"].as<std::string>();
  // A CMD of "-" is replaced by the text read from standard input. A failed read returns 2 without
  // connecting to the session.
  if (cmd == "-" && !textFromStdin("run", cmd)) return 2;
  SocketSession session = SocketSession::named(call.name);
  RunOptions options;
  options.keepRunning = call.args.count("detach") > 0;
  // The handle marker goes to standard error as soon as the command is typed, so a caller whose
  // link drops can still collect the run with korctl result.
  if (forwardedHere())  // for a caller whose link may drop
    options.typed = [](const std::string& handle) { writeToStandardError(runHandleMarker(handle)); };
  RunOutcome outcome = runCommand(session, cmd, framing,
                                  call.args["timeout"].as<double>(), &signalled, options);
  // A detached run that is still running prints only its handle, unless --json asks for the full
  // object. If the handle cannot be written, the status is 2.
  if (outcome.end == RunEnd::kRunning && !output.json) return writeStdout(outcome.handle + "\n") ? 0 : 2;
  // The token is passed on so that a run cancelled by a signal exits with the signal's status
  // rather than reportRun's.
  return printRunOutput(call, session, outcome, output, &signalled);
}

}  // namespace

// Shared by run and result. --max-bytes always has a value through its default of 0, which means
// no limit.
void addOutputOptions(cxxopts::Options& o) {
  o.add_options()("strip", "Print the output as `read --strip` does: escape sequences and carriage returns removed")
      ("clean", kCleanOptionHelp)
      ("max-bytes",
       "Print at most N bytes of the output: its beginning and its end, with a line between them that "
       "says how much was left out and how to read it (0: all of it)",
       value<long long>()->default_value("0"), "N")
      ("json",
       "Print one JSON object instead: the output, how the run ended, the exit status, whether the session "
       "ended, and the cursors (docs/run.schema.json); the exit status is the same");
}

// call.command names the subcommand, so the same checks report as "korctl run" or "korctl result".
bool parseOutputOptions(const Invocation& call, OutputOptions& output) {
  output.strip = call.args.count("strip") > 0;
  output.clean = call.args.count("clean") > 0;
  output.json = call.args.count("json") > 0;
  if (output.strip && output.clean) {
    std::fprintf(stderr, "korctl %s: --strip and --clean do not go together\n", call.command.c_str());
    return false;
  }
  // The value is refused below 0 because printRunOutput casts it to size_t, where a negative value
  // would become a very large limit.
  output.maxBytes = call.args["max-bytes"].as<long long>();
  if (output.maxBytes < 0) {
    std::fprintf(stderr, "korctl %s: --max-bytes must be 0 (no limit) or more (got %lld)\n", call.command.c_str(),
                 output.maxBytes);
    return false;
  }
  return true;
}

int printRunOutput(const Invocation& call, SessionClient& session, const RunOutcome& outcome,
                   const OutputOptions& output, const CancelToken* signalled) {
  int status = reportRun(outcome, call.command.c_str());
  // Only a cancelled run with a recorded signal is overridden: SIGINT, 2, gives 130 and SIGTERM,
  // 15, gives 143. result passes no token, so it keeps reportRun's status.
  if (outcome.end == RunEnd::kCancelled && signalled && signalled->reason() > 0) status = 128 + signalled->reason();
  OutputShape shape;
  const bool clean = output.clean, strip = output.strip;
  // The flags are copied into the lambda. parseOutputOptions guarantees that they are never both
  // set, so clean is not preferred over strip in practice.
  shape.show = [clean, strip](const std::string& raw) { return clean ? cleanText(raw) : shownOutput(raw, strip); };
  shape.maxBytes = static_cast<size_t>(output.maxBytes);
  const std::string name = call.name;
  // Builds the hint placed where output was left out: for session dev and cursor 1200 it reads
  // "korctl read dev --cursor 1200 shows them".
  shape.readFrom = [name](long long cursor) {
    return "korctl read " + name + " --cursor " + std::to_string(cursor) + " shows them";
  };
  shape.readAll = "korctl read " + name + " shows them";
  if (output.json) {
    nlohmann::ordered_json result = runResult(outcome, shape, session);
    result["messages"] = runMessages(outcome, call.command.c_str());
    // The JSON keeps the run's status, and only a failed write turns it into 2.
    return writeStdout(compactJson(result) + "\n") ? status : 2;
  }
  // A run that gave up prints what the command printed until then (often nothing).
  if (outcome.output.empty()) return status;
  // outputCursor is handed to shapeOutput so that the left-out part can be pointed to by cursor
  // through readFrom.
  return writeStdout(shapeOutput(outcome.output, outcome.outputCursor, shape, session).text) ? status : 2;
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
