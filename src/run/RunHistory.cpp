/*
 * Fetches the session's run records as JSON from its daemon, parses them, and keeps those the
 * filter asks for; historyItem then turns one record into an ordered JSON object, with null
 * wherever a time, cursor or status is unknown. secondsTaken and outputBytes derive the two
 * computed fields, and historyItem uses both.
 */
#include "run/RunHistory.h"

#include "text/Utf8.h"

namespace kor {

namespace {

// Any state other than "ended" counts as still going.
bool going(const RunRecord& run) { return run.state != "ended"; }

// A time of 0 or less means not recorded, so it is shown as null.
nlohmann::ordered_json timeOrNull(double seconds) {
  return seconds > 0 ? nlohmann::ordered_json(seconds) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// A run not yet ended is measured up to now: typedAt 100, now 103.5 gives 3.5. It is 0 when the
// run was never typed or the end comes before typedAt.
double secondsTaken(const RunRecord& run, double now) {
  const double end = run.endedAt > 0 ? run.endedAt : now;
  return run.typedAt > 0 && end >= run.typedAt ? end - run.typedAt : 0;
}

long long outputBytes(const RunRecord& run) {
  // Unknown when either cursor is unset or the end comes before the start.
  if (run.outputCursor < 0 || run.endCursor < run.outputCursor) return -1;
  return run.endCursor - run.outputCursor;
}

Error recentRuns(SessionClient& session, const HistoryFilter& filter, std::vector<RunRecord>& runs) {
  runs.clear();
  std::string json;
  if (Error error = session.runRecords(json); !error.ok()) {
    // The prefix test marks a daemon that does not know the request at all, as opposed to one that
    // refused it for some other reason.
    if (error.kind == ErrorKind::kRefused && error.text.rfind("unknown request type", 0) == 0)
      return makeError(ErrorKind::kUnsupported, "session '" + session.name() + "' keeps no record of its runs",
                       session.name());
    return error;
  }
  std::vector<RunRecord> all;
  if (!parseRunRecords(json, all))
    return makeError(ErrorKind::kMalformed, "session '" + session.name() + "' sent runs that do not parse",
                     session.name());
  for (RunRecord& run : all)
    if (!filter.goingOnly || going(run)) runs.push_back(std::move(run));
  // This drops from the front, keeping the tail: with 10 runs and last 3, the first 7 are erased.
  if (filter.last > 0 && runs.size() > filter.last) runs.erase(runs.begin(), runs.end() - static_cast<long>(filter.last));
  return Error{};
}

nlohmann::ordered_json historyItem(const RunRecord& run, double now) {
  nlohmann::ordered_json item = nlohmann::ordered_json::object();
  item["command"] = replaceInvalidUtf8(run.command);
  item["commandCut"] = run.commandCut;
  item["state"] = run.state;
  item["how"] = run.how.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(run.how);
  // An exit status is shown only for an ended run with a non-negative status.
  item["exitStatus"] = run.state == "ended" && run.exitStatus >= 0 ? nlohmann::ordered_json(run.exitStatus)
                                                                    : nlohmann::ordered_json(nullptr);
  item["handle"] = runHandle(run);
  item["typedAt"] = timeOrNull(run.typedAt);
  item["startedAt"] = timeOrNull(run.startedAt);
  item["endedAt"] = timeOrNull(run.endedAt);
  item["seconds"] = secondsTaken(run, now);
  const long long bytes = outputBytes(run);
  item["outputBytes"] = bytes >= 0 ? nlohmann::ordered_json(bytes) : nlohmann::ordered_json(nullptr);
  item["outputCursor"] = run.outputCursor >= 0 ? nlohmann::ordered_json(run.outputCursor) : nlohmann::ordered_json(nullptr);
  item["endCursor"] = run.endCursor >= 0 ? nlohmann::ordered_json(run.endCursor) : nlohmann::ordered_json(nullptr);
  return item;
}

}  // namespace kor
