// korctl history NAME: the session's recent runs, as its daemon keeps them: when each was typed,
// how long it took, its exit status, how much output it printed and the command.
#include <chrono>

#include "base/StdoutWriter.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"
#include "run/RunHistory.h"
#include "text/JsonBytes.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  o.add_options()("running", "Only the runs still going, with their handles (for `korctl result`)")
      ("last", "Only the newest N runs (0: all the session keeps, up to 100)", value<long long>()->default_value("0"), "N")
      ("json",
       "Print one JSON array of the runs, oldest first: command, state, exit status, times, output size, "
       "cursors and handle (docs/history.schema.json)");
  o.add_options("positional")("NAME", "session name or socket path", value<std::string>());
  parsePositional(o, {"NAME"});
}

int execute(const Invocation& call) {
  HistoryFilter filter;
  filter.goingOnly = call.args.count("running") > 0;
  filter.last = static_cast<size_t>(call.args["last"].as<long long>());
  SocketSession session = SocketSession::named(call.name);
  std::vector<RunRecord> runs;
  if (Error error = recentRuns(session, filter, runs); !error.ok()) return exitStatus(error, "history");
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (call.args.count("json")) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RunRecord& run : runs) list.push_back(historyItem(run, now));
    return writeStdout(compactJson(list) + "\n") ? 0 : 1;
  }
  std::string text = historyTable(runs, now);
  if (filter.goingOnly)
    for (const RunRecord& run : runs) text += "handle " + runHandle(run) + "\n";
  return writeStdout(text) ? 0 : 1;
}

}  // namespace

extern const CommandEntry kHistoryCommand = {
    "history",
    "List the session's recent runs: when, how long, exit status, output size, command.",
    "list the session's recent runs (and the handles of those still going)",
    "NAME [--running] [--last N] [--json]",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
