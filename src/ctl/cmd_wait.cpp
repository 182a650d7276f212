// korctl wait NAME: blocks until the session's output has been quiet for a while.
#include "client/Waits.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  // --idle defaults to half a second of quiet and --timeout to 30 seconds; both are read with no
  // range check.
  o.add_options()("idle", "Required quiet period in seconds", value<double>()->default_value("0.5"), "S")
      ("timeout", "Seconds before giving up", value<double>()->default_value("30"), "S");
  o.add_options("positional")("NAME", "session", value<std::string>());
  parsePositional(o, {"NAME"});
}

int execute(const Invocation& call) {
  SocketSession session = SocketSession::named(call.name);
  Error error;
  // A timeout and a failure both go through exitStatus with their error, given 1 and 2
  // respectively, so the two can be told apart by status.
  switch (waitForQuiet(session, call.args["idle"].as<double>(), call.args["timeout"].as<double>(), error)) {
    case QuietEnd::kQuiet:
      return 0;
    case QuietEnd::kTimedOut:
      return exitStatus(error, "wait", 1);
    case QuietEnd::kFailed:
      break;
  }
  // kFailed breaks out to reach this return, which also catches any value the switch does not
  // list.
  return exitStatus(error, "wait", 2);
}

}  // namespace

extern const CommandEntry kWaitCommand = {
    "wait",
    "Wait until the session output goes quiet.",
    "wait until output goes quiet",
    "NAME [OPTION...]",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
