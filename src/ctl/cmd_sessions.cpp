// korctl sessions: lists the control sessions, and saved sessions with no control socket.
#include "base/StdoutWriter.h"
#include "ctl/CommandReporter.h"
#include "ctl/CommandTable.h"
#include "sessions/SessionList.h"

namespace kor {

namespace {

void addOptions(cxxopts::Options& o) {
  o.add_options()("json", "Print one JSON array of the sessions (docs/sessions.schema.json)");
}

// Always 0: the listing is all there is to say.
int execute(const Invocation& call) {
  CommandReporter reporter("sessions");
  const SessionListing listing = gatherSessions(reporter);
  if (call.args.count("json"))
    writeStdout(sessionsJson(listing).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  else
    writeStdout(formatSessionTable(sessionRows(listing)));
  return 0;
}

}  // namespace

extern const CommandEntry kSessionsCommand = {
    "sessions",
    "List control sessions, and saved sessions with no control socket.",
    "list control sessions (+ saved ones with no socket)",
    "[--json]",
    Arguments::kNoSession,
    addOptions,
    execute,
};

}  // namespace kor
