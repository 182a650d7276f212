// korctl info NAME: prints the session's status record exactly as the daemon sent it.
#include "base/StdoutWriter.h"
#include "client/Session.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"

namespace kor {

namespace {

void addOptions(cxxopts::Options& o) {
  o.add_options("positional")("NAME", "session name or socket path", cxxopts::value<std::string>());
  parsePositional(o, {"NAME"});
}

int execute(const Invocation& call) {
  std::string record;
  const Error error = SocketSession::named(call.name).status(record);
  if (!error.ok()) return exitStatus(error, "info");
  const std::string text = record.substr(0, record.find('\0'));
  if (text.empty()) return 0;
  return writeStdout(text) ? 0 : 1;
}

}  // namespace

extern const CommandEntry kInfoCommand = {
    "info",
    "Show session status (liveness, link, size, cursor).",
    "show session status",
    "NAME",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
