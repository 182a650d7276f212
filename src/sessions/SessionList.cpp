/*
 * Builds the local `sessions` listing, both as a text table and as JSON. gatherSessions takes the
 * socket names of the control directory and believes a readable status file where there is one. It
 * asks all other daemons at once within kListingTimeLimit, then adds saved sessions that have no
 * socket. sessionRows and sessionsJson turn that one SessionListing into table rows or JSON
 * entries, and formatDuration also serves the remote rows.
 */
#include "sessions/SessionList.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "base/Paths.h"
#include "client/Session.h"
#include "sessions/ControlDir.h"
#include "sessions/StatusFileReader.h"
#include "text/DisplayText.h"

namespace kor {

std::string formatDuration(int64_t seconds) {
  // Negative ages, such as from a clock set back, count as 0.
  const long long s = seconds < 0 ? 0 : static_cast<long long>(seconds);
  auto two = [](long long big, const char* bigUnit, long long small, const char* smallUnit) {
    return std::to_string(big) + bigUnit + std::to_string(small) + smallUnit;
  };
  // Only the two largest units are shown and the rest is dropped: 59 gives "59s", 125 gives
  // "2m5s", 3725 gives "1h2m", and 90061 gives "1d1h".
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return two(s / 60, "m", s % 60, "s");
  if (s < 86400) return two(s / 3600, "h", (s % 3600) / 60, "m");
  return two(s / 86400, "d", (s % 86400) / 3600, "h");
}

namespace {

// A status time: the formatted age when at least 1 (known), else "-".
std::string ageOf(long long at, int64_t now) { return at >= 1 ? formatDuration(now - at) : "-"; }

std::string padded(const std::string& text, size_t width) {
  // Longer text is never cut, so one wide cell only shifts its own line.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string endedStatusText(const SessionStatus& status) {
  // An exit status is shown instead of a signal when both are set.
  if (status.exitStatus) return "ended (exit " + std::to_string(*status.exitStatus) + ")";
  if (status.exitSignal) return "ended (signal " + std::to_string(*status.exitSignal) + ")";
  return "ended";
}

SessionRow socketRow(const std::string& name, const SessionStatus& status, int64_t now) {
  // A status with nothing in it is listed as dead, with no host or times.
  if (status.empty()) return SessionRow{printableText(name), "-", "dead", "-", "-"};
  return SessionRow{printableText(name), status.host.empty() ? "-" : printableText(status.host),
                    status.ended ? endedStatusText(status) : status.connected ? "connected" : "disconnected",
                    ageOf(status.created, now), ageOf(status.lastActivity, now)};
}

SessionRow savedRow(const SessionInfo& info, int64_t now) {
  // Saved sessions have no daemon to report on, so the status is "no-control", there is no up
  // time, and idle counts from lastUsed.
  return SessionRow{printableText(info.name), info.host.empty() ? "-" : printableText(info.host), "no-control", "-",
                    info.lastUsed >= 1 ? formatDuration(now - info.lastUsed) : "-"};
}

std::string formatSessionTable(std::vector<SessionRow> rows) {
  if (rows.empty()) return "";
  // rows arrives by value, so the sort orders a copy by the printable name.
  std::sort(rows.begin(), rows.end(), [](const SessionRow& a, const SessionRow& b) { return a.name < b.name; });
  // Starting widths are the lengths of the headers NAME, HOST, STATUS and UP; IDLE is the last
  // column and is not padded.
  size_t nameWidth = 4, hostWidth = 4, statusWidth = 6, upWidth = 2;
  for (const SessionRow& row : rows) {
    nameWidth = std::max(nameWidth, row.name.size());
    hostWidth = std::max(hostWidth, row.host.size());
    statusWidth = std::max(statusWidth, row.status.size());
    upWidth = std::max(upWidth, row.up.size());
  }
  auto line = [&](const SessionRow& row) {
    return padded(row.name, nameWidth) + "  " + padded(row.host, hostWidth) + "  " +
           padded(row.status, statusWidth) + "  " + padded(row.up, upWidth) + "  " + row.idle + "\n";
  };
  std::string table = line(SessionRow{"NAME", "HOST", "STATUS", "UP", "IDLE"});
  for (const SessionRow& row : rows) table += line(row);
  return table;
}

SessionListing gatherSessions(Reporter& reporter) {
  SessionListing listing;
  listing.names = scanControlDir();
  listing.now = static_cast<int64_t>(std::time(nullptr));
  // A daemon whose status file can be believed is not asked; the others are, all at once.
  listing.answers.resize(listing.names.size());
  std::vector<size_t> asked;
  std::vector<Endpoint> endpoints;
  const StatusFileDir files(controlDir());
  for (size_t i = 0; i < listing.names.size(); ++i) {
    StatusAnswer& answer = listing.answers[i];
    if (readStatusFile(files, listing.names[i], answer.status)) {
      // A believed status file counts as both reached and answered.
      answer.answered = answer.reached = true;
    } else {
      // asked and endpoints grow together, so endpoints[j] belongs to names[asked[j]].
      asked.push_back(i);
      endpoints.push_back(controlEndpoint(listing.names[i]));
    }
  }
  // One call asks every remaining daemon, so the listing waits at most one time limit rather than
  // one per daemon.
  std::vector<StatusAnswer> answers = fetchStatuses(endpoints, kListingTimeLimit);
  for (size_t j = 0; j < endpoints.size(); ++j) {
    const std::string failure = statusFailureText(endpoints[j], answers[j]);
    // Each failure gives one note, and the answer is still stored and turned into a row.
    if (!failure.empty()) reporter.note(NoteSource::kProgram, failure);
    listing.answers[asked[j]] = std::move(answers[j]);
  }
  const std::set<std::string> socketNames(listing.names.begin(), listing.names.end());
  for (SessionInfo& info : listSessions())
    if (!socketNames.count(info.name)) listing.saved.push_back(std::move(info));
  return listing;
}

std::vector<SessionRow> sessionRows(const SessionListing& listing) {
  std::vector<SessionRow> rows;
  for (size_t i = 0; i < listing.names.size(); ++i) {
    const StatusAnswer& answer = listing.answers[i];
    // A daemon that was reached but gave no answer because of an I/O error is "not-answering"
    // rather than dead.
    if (!answer.answered && answer.reached && !answer.ioError.empty())
      rows.push_back(SessionRow{printableText(listing.names[i]), "-", "not-answering", "-", "-"});
    else
      rows.push_back(socketRow(listing.names[i], answer.status, listing.now));
  }
  for (const SessionInfo& info : listing.saved) rows.push_back(savedRow(info, listing.now));
  return rows;
}

std::vector<SessionRow> sessionRows(Reporter& reporter) { return sessionRows(gatherSessions(reporter)); }

namespace {

// The fields the listing shares with `info --json` take the same JSON types there and here.
nlohmann::ordered_json socketEntry(const std::string& name, const StatusAnswer& answer) {
  const SessionStatus& status = answer.status;
  // Unanswered entries keep a null host and times and connected false, so the same keys are
  // present either way.
  nlohmann::ordered_json entry{{"name", printableText(name)}, {"host", nullptr}, {"created", nullptr}, {"lastActivity", nullptr},
                       {"connected", false}};
  if (!answer.answered) {
    // Matches the table: reached with an I/O error is "unknown", and anything else unanswered is
    // "dead".
    entry["state"] = answer.reached && !answer.ioError.empty() ? "unknown" : "dead";
    return entry;
  }
  entry["host"] = statusHostJson(status.host);
  entry["created"] = statusTimeJson(status.created);
  entry["lastActivity"] = statusTimeJson(status.lastActivity);
  entry["connected"] = status.connected;
  entry["state"] = status.ended ? "ended" : "live";
  if (status.ended) {
    // The ended fields appear only for ended sessions, and exit status and signal only when set.
    entry["ended"] = status.endedAt;
    entry["endedReason"] = status.endedReason;
    if (status.exitStatus) entry["exitStatus"] = *status.exitStatus;
    if (status.exitSignal) entry["exitSignal"] = *status.exitSignal;
  }
  return entry;
}

}  // namespace

nlohmann::ordered_json sessionsJson(const SessionListing& listing) {
  std::vector<std::pair<std::string, nlohmann::ordered_json>> entries;
  for (size_t i = 0; i < listing.names.size(); ++i)
    entries.emplace_back(listing.names[i], socketEntry(listing.names[i], listing.answers[i]));
  for (const SessionInfo& info : listing.saved)
    entries.emplace_back(info.name, nlohmann::ordered_json{{"name", printableText(info.name)},
                                                   {"host", info.host.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(info.host)},
                                                   {"state", "saved"},
                                                   {"created", nullptr},
                                                   {"lastActivity", info.lastUsed >= 1 ? nlohmann::ordered_json(info.lastUsed)
                                                                                       : nlohmann::ordered_json(nullptr)},
                                                   {"connected", false}});
  // Sorted by the raw name, not the printable one. The sort is stable, so entries with equal names
  // keep their build order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (auto& entry : entries) array.push_back(std::move(entry.second));
  return array;
}

}  // namespace kor
