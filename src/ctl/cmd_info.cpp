// korctl info NAME: prints the session's status record exactly as the daemon sent it, or as
// one JSON object.
#include "base/StdoutWriter.h"
#include "client/Session.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"
#include "text/StatusJson.h"

namespace kor {

namespace {

void addOptions(cxxopts::Options& o) {
  o.add_options()("json", "Print the record as one JSON object (numbers as numbers; docs/info.schema.json)");
  o.add_options("positional")("NAME", "session name or socket path", cxxopts::value<std::string>());
  parsePositional(o, {"NAME"});
}

int execute(const Invocation& call) {
  std::string record;
  const Error error = SocketSession::named(call.name).status(record);
  if (!error.ok()) return exitStatus(error, "info");
  const std::string text = record.substr(0, record.find('\0'));
  if (call.args.count("json")) return writeStdout(statusJson(text)) ? 0 : 1;
  if (text.empty()) return 0;
  return writeStdout(text) ? 0 : 1;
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
