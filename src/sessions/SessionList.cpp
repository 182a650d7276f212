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
  const long long s = seconds < 0 ? 0 : static_cast<long long>(seconds);
  auto two = [](long long big, const char* bigUnit, long long small, const char* smallUnit) {
    return std::to_string(big) + bigUnit + std::to_string(small) + smallUnit;
  };
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return two(s / 60, "m", s % 60, "s");
  if (s < 86400) return two(s / 3600, "h", (s % 3600) / 60, "m");
  return two(s / 86400, "d", (s % 86400) / 3600, "h");
}

namespace {

// A status time field: the formatted age when present and at least 1, else "-".
std::string ageOf(const StatusMap& status, const char* key, int64_t now) {
  auto it = status.find(key);
  if (it == status.end()) return "-";
  long long at = parseLongLong(it->second);
  return at >= 1 ? formatDuration(now - at) : "-";
}

std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string endedStatusText(const StatusMap& status) {
  auto exitStatus = status.find("exitStatus");
  if (exitStatus != status.end()) return "ended (exit " + std::to_string(parseLongLong(exitStatus->second)) + ")";
  auto exitSignal = status.find("exitSignal");
  if (exitSignal != status.end()) return "ended (signal " + std::to_string(parseLongLong(exitSignal->second)) + ")";
  return "ended";
}

SessionRow socketRow(const std::string& name, const StatusMap& status, int64_t now) {
  if (status.empty()) return SessionRow{printableText(name), "-", "dead", "-", "-"};
  auto host = status.find("host");
  auto connected = status.find("connected");
  return SessionRow{printableText(name),
                    host != status.end() && !host->second.empty() ? printableText(host->second) : "-",
                    isEndedStatus(status)                                    ? endedStatusText(status)
                    : connected != status.end() && connected->second == "1" ? "connected"
                                                                              : "disconnected",
                    ageOf(status, "created", now), ageOf(status, "lastActivity", now)};
}

SessionRow savedRow(const SessionInfo& info, int64_t now) {
  return SessionRow{printableText(info.name), info.host.empty() ? "-" : printableText(info.host), "no-control", "-",
                    info.lastUsed >= 1 ? formatDuration(now - info.lastUsed) : "-"};
}

std::string formatSessionTable(std::vector<SessionRow> rows) {
  if (rows.empty()) return "";
  std::sort(rows.begin(), rows.end(), [](const SessionRow& a, const SessionRow& b) { return a.name < b.name; });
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
      answer.answered = answer.reached = true;
    } else {
      asked.push_back(i);
      endpoints.push_back(controlEndpoint(listing.names[i]));
    }
  }
  std::vector<StatusAnswer> answers = fetchStatuses(endpoints, kListingTimeLimit);
  for (size_t j = 0; j < endpoints.size(); ++j) {
    const std::string failure = statusFailureText(endpoints[j], answers[j]);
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

// A status time field as seconds since the epoch; null when missing or not positive.
nlohmann::ordered_json timeOf(const StatusMap& status, const char* key) {
  auto it = status.find(key);
  if (it == status.end()) return nullptr;
  const long long at = parseLongLong(it->second);
  return at >= 1 ? nlohmann::ordered_json(at) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json socketEntry(const std::string& name, const StatusAnswer& answer) {
  const StatusMap& status = answer.status;
  nlohmann::ordered_json entry{{"name", printableText(name)}, {"host", nullptr}, {"created", nullptr}, {"lastActivity", nullptr},
                       {"connected", false}};
  if (!answer.answered) {
    entry["state"] = answer.reached && !answer.ioError.empty() ? "unknown" : "dead";
    return entry;
  }
  auto host = status.find("host");
  if (host != status.end() && !host->second.empty()) entry["host"] = host->second;
  entry["created"] = timeOf(status, "created");
  entry["lastActivity"] = timeOf(status, "lastActivity");
  auto connected = status.find("connected");
  entry["connected"] = connected != status.end() && connected->second == "1";
  entry["state"] = isEndedStatus(status) ? "ended" : "live";
  if (isEndedStatus(status)) {
    entry["ended"] = status.count("ended") ? parseLongLong(status.at("ended")) : 0;
    entry["endedReason"] = status.count("endedReason") ? status.at("endedReason") : "";
    for (const char* key : {"exitStatus", "exitSignal"})
      if (status.count(key)) entry[key] = parseLongLong(status.at(key));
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
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (auto& entry : entries) array.push_back(std::move(entry.second));
  return array;
}

}  // namespace kor
