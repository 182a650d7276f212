// korctl resize NAME ROWS COLS: sets the session's terminal size and prints the size it took
// (the nearest size its terminal holds), ROWSxCOLS.
#include <cstdio>

#include "base/TerminalLimits.h"
#include "ctl/CommandTable.h"
#include "base/StdoutWriter.h"
#include "client/Session.h"
#include "ctl/Report.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  o.add_options("positional")("NAME", "session", value<std::string>())
      ("ROWS", "rows", value<int>())
      ("COLS", "columns", value<int>());
  parsePositional(o, {"NAME", "ROWS", "COLS"});
}

int execute(const Invocation& call) {
  if (!call.args.count("ROWS") || !call.args.count("COLS")) {
    std::fprintf(stderr, "korctl resize: NAME ROWS COLS\n");
    return 2;
  }
  TerminalDimensions size;
  size.rows = call.args["ROWS"].as<int>();
  size.columns = call.args["COLS"].as<int>();
  // A shell on a terminal this small dies; refused before the daemon is asked.
  const std::string tooSmall = terminalTooSmall(size.rows, size.columns);
  if (!tooSmall.empty()) {
    std::fprintf(stderr, "korctl resize: %s\n", tooSmall.c_str());
    return 2;
  }
  TerminalDimensions took;
  if (const Error error = SocketSession::named(call.name).resize(size, took); !error.ok())
    return exitStatus(error, "resize");
  if (took.rows <= 0) return 0;  // a daemon that does not say
  return writeStdout(std::to_string(took.rows) + "x" + std::to_string(took.columns) + "\n") ? 0 : 1;
}

}  // namespace

extern const CommandEntry kResizeCommand = {
    "resize",
    "Set the session's terminal size.",
    "set terminal size",
    "NAME ROWS COLS",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
