// korctl result NAME HANDLE: collects a run left running (run --detach): waits for its end,
// prints its output as run does and exits with its exit status.
#include <cstdio>

#include "ctl/CommandTable.h"
#include "ctl/Report.h"
#include "run/RunCommand.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  o.add_options()("timeout", "Seconds to wait for the command to end (0: look once)",
                  value<double>()->default_value("60"), "S")
      ("interrupt", "Send the command an interrupt (Ctrl-C) first, then collect it");
  // The same output options as run, checked by the same parseOutputOptions, so result prints a
  // collected run exactly as run would have.
  addOutputOptions(o);
  o.add_options("positional")("NAME", "session", value<std::string>())
      ("HANDLE", "the handle run --detach printed", value<std::string>());
  parsePositional(o, {"NAME", "HANDLE"});
}

int execute(const Invocation& call) {
  if (!call.args.count("HANDLE")) {
    std::fprintf(stderr, "korctl result: missing HANDLE (run --detach prints it)\n");
    return 2;
  }
  OutputOptions output;
  if (!parseOutputOptions(call, output)) return 2;
  const double timeoutSeconds = call.args["timeout"].as<double>();
  // Written as a negated comparison so that a NaN timeout is refused as well as a negative one,
  // since NaN >= 0 is false.
  if (!(timeoutSeconds >= 0)) {
    std::fprintf(stderr, "korctl result: --timeout must be 0 or more (got %g)\n", timeoutSeconds);
    return 2;
  }
  SocketSession session = SocketSession::named(call.name);
  // collectRun is given the timeout as parsed, so 0 reaches it unchanged, and --interrupt only as
  // a flag.
  const RunOutcome outcome = collectRun(session, call.args["HANDLE"].as<std::string>(), timeoutSeconds,
                                        call.args.count("interrupt") > 0);
  // A command still running when the wait ends exits 124. With --json the object is still printed
  // so the caller sees the state, but its write result is discarded and 124 stands.
  if (outcome.end == RunEnd::kRunning) {
    std::fprintf(stderr, "korctl result: the command is still running after %.1fs; collect it again later\n",
                 timeoutSeconds);
    if (output.json) (void)printRunOutput(call, session, outcome, output);
    return 124;
  }
  // Otherwise the status is the one printRunOutput derives from the outcome, or 2 if standard
  // output cannot be written.
  return printRunOutput(call, session, outcome, output);
}

}  // namespace

extern const CommandEntry kResultCommand = {
    "result",
    "Collect a run left running (run --detach): print its output, exit with its code.",
    "collect a detached run's output + exit code",
    "NAME HANDLE [OPTION...]",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
