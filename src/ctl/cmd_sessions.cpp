// korctl sessions: lists the control sessions, saved sessions with no control socket, and the
// sessions that live on other hosts (with whether each host answers now).
#include <algorithm>

#include "base/StdoutWriter.h"
#include "ctl/CommandReporter.h"
#include "ctl/CommandTable.h"
#include "sessions/RemoteList.h"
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
  const std::vector<RemoteListing> remote = listRemoteSessions(listRemoteRecords());
  if (call.args.count("json")) {
    nlohmann::ordered_json all = sessionsJson(listing);
    for (const RemoteListing& session : remote) all.push_back(session.entry);
    std::stable_sort(all.begin(), all.end(), [](const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
      return a["name"].get<std::string>() < b["name"].get<std::string>();
    });
    writeStdout(all.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  } else {
    std::vector<SessionRow> rows = sessionRows(listing);
    const std::vector<SessionRow> remoteOnes = remoteRows(remote, listing.now);
    rows.insert(rows.end(), remoteOnes.begin(), remoteOnes.end());
    writeStdout(formatSessionTable(rows));
  }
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
