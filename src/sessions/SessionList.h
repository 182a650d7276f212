#pragma once
// The session table of `korctl sessions`.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/SessionStatus.h"
#include "sessions/Reporter.h"
#include "sessions/SessionStore.h"
#include "sessions/StatusBatch.h"

namespace kor {

struct SessionRow {
  std::string name;
  std::string host;
  std::string status;
  std::string up;
  std::string idle;
};

// 59s, 1m0s, 1h0m, 1d0h: two units at most, negative counts as 0.
std::string formatDuration(int64_t seconds);

// A control socket's row from its status record (one without a field is a dead socket). Names
// and hosts come from outside: anything odd in them is escaped, so no row is split or forged.
SessionRow socketRow(const std::string& name, const SessionStatus& status, int64_t now);
// A saved session without a control socket.
SessionRow savedRow(const SessionInfo& info, int64_t now);
// The table: header and rows sorted by name; "" when there are no rows.
std::string formatSessionTable(std::vector<SessionRow> rows);

// The STATUS text of an ended session: "ended (exit 3)", "ended (signal 9)".
std::string endedStatusText(const SessionStatus& status);

// How long the listing waits for the daemons' answers, all together: one that has not
// answered by then is listed as not answering.
constexpr std::chrono::milliseconds kListingTimeLimit{5000};

// What the listing found: every control socket with its daemon's answer, and the saved
// sessions that have no socket.
struct SessionListing {
  int64_t now = 0;
  std::vector<std::string> names;
  std::vector<StatusAnswer> answers;  // one per name
  std::vector<SessionInfo> saved;
};
// Asks every daemon at once; what failed goes to reporter, one note per socket.
SessionListing gatherSessions(Reporter& reporter);

// A row for every control socket and for every saved session that has no socket.
std::vector<SessionRow> sessionRows(const SessionListing& listing);
// The listing as a JSON array sorted by name (docs/sessions.schema.json).
nlohmann::ordered_json sessionsJson(const SessionListing& listing);
// The same, gathered first, its failures going to reporter.
std::vector<SessionRow> sessionRows(Reporter& reporter);

}  // namespace kor
