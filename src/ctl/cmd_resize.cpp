// korctl resize NAME ROWS COLS: sets the session's terminal size.
#include <cstdio>

#include "base/TerminalLimits.h"
#include "ctl/CommandTable.h"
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
  return exitStatus(SocketSession::named(call.name).resize(size), "resize");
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
