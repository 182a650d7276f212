// korctl info NAME: prints the session's status record exactly as the daemon sent it, or as
// one JSON object.
#include "base/StdoutWriter.h"
#include "client/Session.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"

namespace kor {

namespace {

void addOptions(cxxopts::Options& o) {
  o.add_options()("json", "Print the record as one JSON object (numbers as numbers, flags as booleans; "
                          "docs/info.schema.json)");
  o.add_options("positional")("NAME", "session name or socket path", cxxopts::value<std::string>());
  parsePositional(o, {"NAME"});
}

int execute(const Invocation& call) {
  SessionStatus status;
  const Error error = SocketSession::named(call.name).status(status);
  if (!error.ok()) return exitStatus(error, "info");
  if (call.args.count("json")) return writeStdout(statusJsonLine(status)) ? 0 : 1;
  if (status.record.empty()) return 0;
  return writeStdout(status.record) ? 0 : 1;
}

}  // namespace

extern const CommandEntry kInfoCommand = {
    "info",
    "Show session status (liveness, link, size, cursor).",
    "show session status",
    "NAME [--json]",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
