// korctl kill NAME [--wait[=S]]: force-stops the session's daemon, optionally until its socket
// no longer answers.
#include "ctl/CommandTable.h"
#include "client/Waits.h"
#include "ctl/Report.h"

namespace kor {

namespace {

using cxxopts::value;

// `--wait` alone means 10 seconds; without it, execute passes 0.0.
void addOptions(cxxopts::Options& o) {
  o.add_options()("wait", "Block until the session has actually ended, at most S seconds",
                  value<double>()->implicit_value("10"), "S");
  o.add_options("positional")("NAME", "session name or socket path", value<std::string>());
  parsePositional(o, {"NAME"});
}

int execute(const Invocation& call) {
  SocketSession session = SocketSession::named(call.name);
  // givenOr yields 0.0 when --wait is absent; killSession's error decides the exit status.
  return exitStatus(killSession(session, givenOr(call.args, "wait", 0.0)), "kill");
}

}  // namespace

extern const CommandEntry kKillCommand = {
    "kill",
    "Force-stop a session's local daemon.",
    "force-stop a session daemon (key NAME eof ends it cleanly)",
    "NAME [--wait[=S]]",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
