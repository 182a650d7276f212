/*
 * Answers the page's non-terminal requests from the session libraries. sessionsListing() takes the
 * gathered listing, asks every listed daemon for its status in one batch, and adds what each
 * answer gives to the matching row; outputText() asks one session's daemon for its head cursor and
 * reads back at most the newest kOutputTextBytes as cleaned text. ownSessions() guards against
 * serving a control directory that belongs to another user.
 */
#include "web/WebApi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "base/Paths.h"
#include "client/Session.h"
#include "sessions/ControlDir.h"
#include "sessions/SessionList.h"
#include "sessions/StatusBatch.h"
#include "text/Clean.h"

namespace kor {
namespace web {

namespace {

// The listing's notes (a socket nobody serves) show in its rows; none is printed.
class QuietReporter : public Reporter {
 public:
  void progress(const std::string&) override {}
  void note(NoteSource, const std::string&) override {}
};

}  // namespace

bool ownSessions(std::string& why) {
  struct stat info;
  const std::string directory = controlDir();
  // A directory that does not exist yet counts as ours, as does one whose owner is the current
  // uid; only another owner is refused.
  if (stat(directory.c_str(), &info) != 0 || info.st_uid == getuid()) return true;  // made when a session opens
  why = "the control directory " + directory + " belongs to uid " + std::to_string(info.st_uid) + ", not to uid " +
        std::to_string(getuid()) + ": refusing to serve another user's sessions";
  return false;
}

bool pageSessionName(const std::string& name) { return isValidSessionName(name); }

Endpoint pageEndpoint(const std::string& name) { return controlEndpoint(name); }

nlohmann::ordered_json sessionsListing() {
  QuietReporter reporter;
  const SessionListing listing = gatherSessions(reporter);
  nlohmann::ordered_json rows = sessionsJson(listing);
  // The listing may take a daemon's status file for its answer, which leaves out what the page
  // shows beside: the daemons are asked for that, all at once.
  std::vector<Endpoint> endpoints;
  // Endpoints are built in the order of listing.names, so answers[i] below belongs to
  // listing.names[i].
  for (const std::string& name : listing.names) endpoints.push_back(controlEndpoint(name));
  const std::vector<StatusAnswer> answers = fetchStatuses(endpoints, kListingTimeLimit);
  for (auto& row : rows) {
    const std::string name = row["name"].get<std::string>();
    // Rows are matched to answers by name; a row whose daemon did not answer keeps only what the
    // listing gave it.
    for (size_t i = 0; i < listing.names.size(); ++i) {
      if (listing.names[i] != name || !answers[i].answered) continue;
      const SessionStatus& status = answers[i].status;
      row["foreground"] = status.foreground;
      const long long last = status.lastActivity;
      // Example: now 1000 and last activity 940 give 60; an unknown activity time (0 or less)
      // gives 0, and a clock behind the activity is clamped to 0.
      row["idleSeconds"] = last > 0 ? std::max(0LL, static_cast<long long>(listing.now) - last) : 0;
      row["rows"] = status.rows;
      row["cols"] = status.cols;
    }
    // Set on every row, answered or not: the name must pass the page's name rule and the state be
    // live or ended.
    row["viewable"] = pageSessionName(name) && (row["state"] == "live" || row["state"] == "ended");
  }
  return rows;
}

Error outputText(const std::string& name, std::string& text, bool& truncated) {
  SocketSession session(pageEndpoint(name));
  // Kept alive for the whole function, so it covers both the status and the read exchange.
  ExchangesWithin limit(std::chrono::seconds(10));
  SessionStatus status;
  if (Error error = session.status(status); !error.ok()) return error;
  const long long head = status.headCursor;
  // Example: head 3,000,000 gives from 3,000,000 - 1,048,576 = 1,951,424; a head under 1 MiB reads
  // from 0.
  const long long from = std::max(0LL, head - kOutputTextBytes);
  OutputChunk chunk;
  if (Error error = readChunk(session, from, 0, chunk); !error.ok()) return error;
  // Marked truncated when older output was skipped on purpose or the daemon reported a gap in what
  // it returned.
  truncated = from > 0 || chunk.gap;
  text = cleanText(chunk.data);
  return Error{};
}

}  // namespace web
}  // namespace kor
