// korctl history NAME: the session's recent runs, as its daemon keeps them: when each was typed,
// how long it took, its exit status, how much output it printed and the command.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/Durations.h"
#include "base/StdoutWriter.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"
#include "run/RunHistory.h"
#include "text/JsonBytes.h"
#include "text/Utf8.h"

namespace kor {

namespace {

using cxxopts::value;

// The command on one line, at most width characters (columns of UTF-8 text, roughly).
std::string commandLine(const RunRecord& run, size_t width) {
  // Line feeds, carriage returns and tabs become spaces, so a multi-line command stays on one
  // table row. Invalid UTF-8 is replaced before the cut, so utf8CutPoint works on valid text.
  std::string line;
  for (char c : run.command) line += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  line = replaceInvalidUtf8(line);
  // A command already cut when recorded (commandCut) gets "..." even when it fits.
  const bool cut = run.commandCut || line.size() > width;
  // Cutting at width - 3 leaves room for "...": with width 60, at most 57 bytes plus the dots.
  // width must be at least 3.
  if (line.size() > width) line.resize(utf8CutPoint(line, width - 3));
  return cut ? line + "..." : line;
}

// A time of zero or below prints "-". Otherwise the local wall-clock time is shown as HH:MM:SS,
// without the date; localtime_r fills a local struct rather than shared storage.
std::string clockTime(double seconds) {
  if (seconds <= 0) return "-";
  const time_t at = static_cast<time_t>(seconds);
  struct tm local;
  localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// The table: a header, then a line per run, oldest first ("" for none).
std::string historyTable(const std::vector<RunRecord>& runs, double now) {
  // With no runs there is no header either, so the command prints nothing.
  if (runs.empty()) return "";
  std::string text = "STARTED   TOOK      STATUS     OUTPUT  COMMAND\n";
  for (const RunRecord& run : runs) {
    // Ended runs show their exit status, or "?" when it is negative; other runs show their state
    // word.
    std::string status = run.state == "ended" ? (run.exitStatus >= 0 ? std::to_string(run.exitStatus) : "?") : run.state;
    // Only these two outcomes are appended, as in "1 (cut short)".
    if (run.how == "cut short" || run.how == "rejected") status += " (" + run.how + ")";
    const long long bytes = outputBytes(run);
    char line[128];
    // The widths line up with the header's columns. A longer value shifts the rest of its row, and
    // snprintf truncates the prefix at 127 bytes.
    std::snprintf(line, sizeof line, "%-9s %-9s %-10s %7s  ", clockTime(run.typedAt).c_str(),
                  (secondsText(secondsTaken(run, now), 1) + "s").c_str(), status.c_str(),
                  bytes >= 0 ? std::to_string(bytes).c_str() : "-");
    text += line + commandLine(run, 60) + "\n";
  }
  return text;
}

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
  // The default 0 asks for all runs the session keeps.
  filter.last = static_cast<size_t>(call.args["last"].as<long long>());
  SocketSession session = SocketSession::named(call.name);
  std::vector<RunRecord> runs;
  if (Error error = recentRuns(session, filter, runs); !error.ok()) return exitStatus(error, "history");
  // One clock reading, in seconds since the epoch, is shared by every row and JSON item.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (call.args.count("json")) {
    // The JSON is always an array, "[]" when there are no runs.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RunRecord& run : runs) list.push_back(historyItem(run, now));
    return writeStdout(compactJson(list) + "\n") ? 0 : 1;
  }
  std::string text = historyTable(runs, now);
  // Handles follow the table, one line per run, only with --running, for use with `korctl result`.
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
