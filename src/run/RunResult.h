#pragma once
// A run's outcome as one JSON object, alike for `run --json`, `result --json` and the MCP tools
// session_run and session_result: the output (cut to a budget, its head and tail, with the
// cursor that reads what was left out), how the run ended, the exit status, whether the
// session's shell ended, and where to read on. docs/run.schema.json describes it.
#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/Session.h"
#include "run/RunCommand.h"
#include "text/Budget.h"

namespace kor {

// How output goes into a result.
struct OutputShape {
  // The bytes as shown: as they are, cleaned as the terminal showed them, or stripped.
  std::function<std::string(const std::string&)> show;
  size_t maxBytes = 0;  // 0: all of it; else the head and the tail of this many bytes in all
  // How the reader reads on from a cursor, in its own words ("session_read with cursor 1200"),
  // and from the oldest byte kept when the output's cursor is not known.
  std::function<std::string(long long cursor)> readFrom;
  std::string readAll;
};

// The output as shape shows it, cut to its budget; oldestKept, when given, gets the session's
// oldest byte kept when it was looked up (output cut and its cursor known), else -1.
BudgetedText shapeOutput(const std::string& raw, long long firstCursor, const OutputShape& shape,
                         SessionClient& session, long long* oldestKept = nullptr);

// The output under key (and key + "Base64" for bytes that are not UTF-8), cut to the budget;
// omittedBytes and omittedCursor say what was left out, and omittedGoneBytes how much of it the
// session no longer keeps (its window has moved past it: a read from omittedCursor starts at
// the oldest byte kept). firstCursor is the output's first byte's cursor, -1 unknown.
void putOutput(nlohmann::ordered_json& result, const std::string& key, const std::string& raw, long long firstCursor,
               const OutputShape& shape, SessionClient& session);

// The word a result gives for how a run ended ("ran", "running", "timedOut", ...).
const char* runEndWord(RunEnd end);

// The run's result. The screen's text goes with a run refused because another program has the
// terminal.
nlohmann::ordered_json runResult(const RunOutcome& run, const OutputShape& shape, SessionClient& session);

}  // namespace kor
