// korctl alive NAME: whether the session is live, for scripts: exit status 0 while its shell
// runs, 1 once it has ended (its record may still be kept for reading) or when nothing answers
// under the name. Prints nothing when live; otherwise one line on standard error saying why.
#include "client/Session.h"
#include "client/SessionStatus.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"

namespace kor {

namespace {

void addOptions(cxxopts::Options& o) {
  o.add_options("positional")("NAME", "session name or socket path", cxxopts::value<std::string>());
  parsePositional(o, {"NAME"});
}

int execute(const Invocation& call) {
  SocketSession session = SocketSession::named(call.name);
  SessionStatus status;
  const Error error = session.status(status);
  if (!error.ok()) return exitStatus(error, "alive");
  if (!status.ended) return 0;
  reportLine(nullptr, "session '" + session.name() + "' has ended: " + endedReasonText(status) +
                          " (its output is still kept)");
  return 1;
}

}  // namespace

extern const CommandEntry kAliveCommand = {
    "alive",
    "Tell whether a session is live (its shell runs): exit status 0 if so, 1 if not.",
    "is the session live? (exit status 0/1, as tmux has-session)",
    "NAME",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
