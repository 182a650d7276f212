#pragma once
// A session's recent runs as its daemon keeps them (the command, how it ended, its exit status,
// when, how much output and where), for `korctl history` and MCP's session_history: what an
// agent or a person resuming work learns was done, without reading all the output, and the
// handles of the runs still going.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/Session.h"
#include "text/RunRecords.h"

namespace kor {

// Which runs: those still going only (typed or running), and at most the newest last ones (0:
// all the daemon keeps).
struct HistoryFilter {
  bool goingOnly = false;
  size_t last = 0;
};

// The runs, oldest first. A daemon that keeps no runs is kUnsupported.
Error recentRuns(SessionClient& session, const HistoryFilter& filter, std::vector<RunRecord>& runs);

// One run as a JSON object (docs/history.schema.json); now: seconds since the epoch, for the
// time a run still going has taken so far.
nlohmann::ordered_json historyItem(const RunRecord& run, double now);

// Seconds a run took (so far, for one still going at now), 0 when not known; the bytes its
// command printed, -1 when not known.
double secondsTaken(const RunRecord& run, double now);
long long outputBytes(const RunRecord& run);

}  // namespace kor
