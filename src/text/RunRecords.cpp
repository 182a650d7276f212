/*
 * Converts run records to and from a JSON array, and builds the handle string for a run.
 * runRecordsJson writes one object per record with every field, in the vector's order.
 * parseRunRecords reads such an array back. It requires token, command, kind and state, and
 * defaults every other field, so a list written by runRecordsJson parses back to the same records.
 * The handle is built from the typed cursor, kind, paste flag and token.
 */
#include "text/RunRecords.h"

#include <nlohmann/json.hpp>

namespace kor {

std::string runHandle(const RunRecord& run) {
  // Example: typedCursor 120, kind 'o', typed rather than pasted, token "ab" gives "120-ot-ab"; a
  // record with no cursor yet starts with "-1".
  std::string handle = std::to_string(run.typedCursor) + "-" + run.kind + (run.pasted ? "p" : "t") + "-" + run.token;
  // Only kind 'h' appends its prompt id, so an 'h' record with an empty promptId still ends in
  // "-".
  if (run.kind == 'h') handle += "-" + run.promptId;
  return handle;
}

std::string runRecordsJson(const std::vector<RunRecord>& runs) {
  nlohmann::json list = nlohmann::json::array();
  for (const RunRecord& run : runs) {
    nlohmann::json item = {{"token", run.token},         {"command", run.command},
                           {"commandCut", run.commandCut}, {"kind", std::string(1, run.kind)},
                           {"pasted", run.pasted},       {"promptId", run.promptId},
                           {"state", run.state},         {"how", run.how},
                           {"exitStatus", run.exitStatus}, {"typedCursor", run.typedCursor},
                           {"outputCursor", run.outputCursor}, {"endCursor", run.endCursor},
                           {"typedAt", run.typedAt},     {"startedAt", run.startedAt},
                           {"endedAt", run.endedAt}};
    list.push_back(std::move(item));
  }
  // A command that is not valid UTF-8 is shown with replacement characters.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool parseRunRecords(const std::string& json, std::vector<RunRecord>& runs) {
  runs.clear();
  // With allow_exceptions false, malformed text yields a discarded value instead of throwing, and
  // is_array then rejects it.
  const nlohmann::json list = nlohmann::json::parse(json, nullptr, false);
  if (!list.is_array()) return false;
  // A missing required key, a non-object item or a value of the wrong type throws here; the whole
  // list then fails, and runs keeps the records read before that item.
  try {
    for (const nlohmann::json& item : list) {
      RunRecord run;
      run.token = item.at("token").get<std::string>();
      run.command = item.at("command").get<std::string>();
      run.commandCut = item.value("commandCut", false);
      const std::string kind = item.at("kind").get<std::string>();
      // An empty kind string falls back to 'm'; of a longer string only the first character is
      // kept.
      run.kind = kind.empty() ? 'm' : kind[0];
      run.pasted = item.value("pasted", false);
      run.promptId = item.value("promptId", std::string());
      run.state = item.at("state").get<std::string>();
      run.how = item.value("how", std::string());
      run.exitStatus = item.value("exitStatus", -1);
      // The long long default makes value() read the cursor as long long, so cursors past the int
      // range survive.
      run.typedCursor = item.value("typedCursor", -1LL);
      run.outputCursor = item.value("outputCursor", -1LL);
      run.endCursor = item.value("endCursor", -1LL);
      run.typedAt = item.value("typedAt", 0.0);
      run.startedAt = item.value("startedAt", 0.0);
      run.endedAt = item.value("endedAt", 0.0);
      runs.push_back(std::move(run));
    }
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return true;
}

}  // namespace kor
