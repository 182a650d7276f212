// The tools of a session's life: session_open starts one as `korctl open` does, session_list
// lists them as `sessions --json`, session_history gives its recent runs, session_kill ends it.
#include "mcp/McpSessionTools.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>
#include "base/Durations.h"
#include "client/Waits.h"
#include "mcp/CallMessages.h"
#include "mcp/McpTools.h"
#include "mcp/StartKor.h"
#include "run/RunHistory.h"
#include "sessions/Open.h"
#include "sessions/RemoteList.h"
#include "sessions/SessionList.h"
#include "text/Utf8.h"

namespace kor {
namespace mcp {

namespace {

// A function-local static, built on first use, that holds the program session_open runs as the
// first word of its command line: "korctl" until setKorctlPath stores the server's argv0 in it.
std::string& programPath() {
  static std::string path = "korctl";
  return path;
}

// The annotations shared by session_list and session_history: they only look, change nothing and
// reach no outside world.
const Json kReadOnly = {{"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}};

// ---- session_open

// The session is started as `korctl open` starts it: kor in a process of its own, whose exit
// status says whether it runs (its words are the call's message).
ToolOutcome openTool(const Json& arguments) {
  // name, host and agentEnvironment are read without a contains check, unlike the options below,
  // so the arguments must carry all three; the row gives host and agentEnvironment defaults
  // ("localhost" and true).
  const std::string name = arguments["name"].get<std::string>();
  // The words are the command line `korctl open` would get. For example name "build", host
  // "localhost" and size "24x80" give {korctl, open, build, localhost, --agent-env, --size,
  // 24x80}.
  std::vector<std::string> words{programPath(), "open", name, arguments["host"].get<std::string>()};
  if (arguments["agentEnvironment"].get<bool>()) words.push_back("--agent-env");
  // Each optional string option is passed as a --option value pair, and only when the call gave
  // it, so decideOpen applies its own defaults otherwise.
  for (const char* option : {"shell", "size", "scrollback", "cwd"}) {
    if (!arguments.contains(option)) continue;
    words.push_back(std::string("--") + option);
    words.push_back(arguments[option].get<std::string>());
  }
  // Each NAME=VALUE setting becomes its own --env pair, in the order given. The pattern in the row
  // checks only the name and the equals sign.
  if (arguments.contains("env"))
    for (const std::string& setting : arguments["env"].get<std::vector<std::string>>()) {
      words.push_back("--env");
      words.push_back(setting);
    }
  // Collects what the open routines report, under the name "open"; its text becomes the call's
  // message whether the call succeeds or fails.
  CallMessages messages("open");
  // decideOpen parses the words as `korctl open` does. The decision's start says whether a new kor
  // has to be launched, and its status carries the outcome when none is.
  const OpenDecision decision = decideOpen(words, messages);
  // started is decision.start as it stands, so a session that already ran gives false here even
  // though the call succeeds.
  const Json result = {{"name", name}, {"host", arguments["host"]}, {"started", decision.start}};
  // With nothing to start, success is decision.status being 0, for instance a session of that name
  // already running; otherwise it is whatever startKor returns after launching kor in a process of
  // its own.
  const bool ok = decision.start ? startKor(decision, messages) : decision.status == 0;
  return ok ? toolSuccess(result, messages.text()) : toolFailure(messages.text());
}

}  // namespace

// idempotentHint is true because a second open of the same name leaves the running session as it
// is. openWorldHint is true because host may name a machine reached over ssh.
Tool openToolRow() {
  return {"session_open",
          "Open a terminal session",
          "Start a shell kept running in the background in a terminal of its own, named NAME (does nothing "
          "when a session of that name already runs). Returns once the shell is ready. Unless agentEnvironment "
          "is false, the shell's environment keeps programs from waiting on a person: PAGER, GIT_PAGER, "
          "MANPAGER and SYSTEMD_PAGER are cat (git log, man, systemctl status print instead of opening a "
          "pager), NO_COLOR=1, PIP_PROGRESS_BAR=off, CARGO_TERM_PROGRESS_WHEN=never, NPM_CONFIG_PROGRESS=false, "
          "DEBIAN_FRONTEND=noninteractive.",
          {sessionNameArgument(),
           {"host", ArgType::kString,
            "localhost (or this machine's name) for a local login shell, or [user@]host[:port] for a shell "
            "over ssh",
            false, "localhost", Json{{"minLength", 1}}},
           {"shell", ArgType::kString, "The local shell's path, e.g. /bin/bash (default: $SHELL, else /bin/sh)"},
           {"size", ArgType::kString, "The terminal size as ROWSxCOLS, e.g. 24x80 (the default)", false, nullptr,
            Json{{"pattern", "^[0-9]+[xX][0-9]+$"}}},
           {"scrollback", ArgType::kString,
            "How much output the session keeps for readers: bytes, or with a K, M or G suffix (default 64M)"},
           {"cwd", ArgType::kString, "The directory the shell starts in (default: the home directory)"},
           {"env", ArgType::kStringList,
            "Variables set in the shell's environment, each NAME=VALUE, e.g. [\"LANG=C.UTF-8\"]", false, nullptr,
            Json{{"items", {{"type", "string"}, {"pattern", "^[A-Za-z_][A-Za-z0-9_]*="}}}}},
           {"agentEnvironment", ArgType::kBoolean,
            "Set the environment that keeps programs from waiting on a person (pagers print, colours and "
            "progress bars off); false: the login shell's own",
            false, true}},
          Json{{"name", schemaProperty("string", "The session's name")},
               {"host", schemaProperty("string", "The host it logs in to")},
               {"started", schemaProperty("boolean", "Whether this call started it (false: it was running already)")}},
          {"name", "host", "started"},
          Json{{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", true}},
          false,
          openTool};
}

namespace {

// ---- session_list

void putRowTexts(Json& session, const SessionRow& row) {
  // The human-readable texts of the `korctl sessions` table, added beside the JSON fields so a
  // model need not format times itself.
  session["status"] = row.status;
  session["up"] = row.up;
  session["idle"] = row.idle;
}

// Each session as `sessions --json` gives it (docs/sessions.schema.json), with the table's texts
// beside: status, up and idle.
ToolOutcome listTool(const Json&) {
  // Rows are keyed by session name so each JSON entry can find its table row. With duplicate names
  // the last row wins, and an entry with no row keeps no status, up or idle.
  CallMessages messages("sessions");
  const SessionListing listing = gatherSessions(messages);
  std::map<std::string, SessionRow> rows;
  for (SessionRow& row : sessionRows(listing)) rows[row.name] = std::move(row);
  Json sessions = sessionsJson(listing);
  for (Json& session : sessions) {
    const auto row = rows.find(session["name"].get<std::string>());
    if (row == rows.end()) continue;
    putRowTexts(session, row->second);
  }
  // Sessions on other hosts, after this one's.
  const std::vector<RemoteListing> remote = listRemoteSessions(listRemoteRecords());
  // The texts are worked out against the current time in whole seconds since the epoch. The loop
  // below reads remoteTexts[i] for each remote[i], so it relies on remoteRows giving one row per
  // listing in the same order.
  const std::vector<SessionRow> remoteTexts = remoteRows(remote, static_cast<int64_t>(std::time(nullptr)));
  for (size_t i = 0; i < remote.size(); ++i) {
    // The entry is copied so the texts are added to this call's JSON only, not to the remote
    // listing.
    Json session = remote[i].entry;
    putRowTexts(session, remoteTexts[i]);
    sessions.push_back(std::move(session));
  }
  return toolSuccess(Json{{"sessions", sessions}}, messages.text());
}

// A JSON Schema property whose type is a two-item union, the given type or null, for fields a
// listing may not know, such as a remote session's creation time.
Json nullable(const char* type, const char* description) {
  return Json{{"type", {type, "null"}}, {"description", description}};
}

}  // namespace

Tool listToolRow() {
  // Only the fields every listing gives are required. The ended-only fields (ended, endedReason,
  // exitStatus, exitSignal) and remote, reachable and the three table texts may be absent.
  Json row = {{"type", "object"},
              {"properties",
               {{"name", schemaProperty("string", "The session's name")},
                {"host", nullable("string", "Its host as given to open; null when unknown")},
                {"state", Json{{"type", "string"},
                               {"enum", {"live", "ended", "dead", "unknown", "saved", "unreachable"}},
                               {"description", "live; ended (its shell is gone, its output still readable); dead "
                                               "(nothing answers at its socket); unknown (its daemon did not "
                                               "answer in time); saved (a saved session without a daemon); "
                                               "unreachable (its host did not answer)"}}},
                {"created", nullable("integer", "When it started, seconds since the epoch; null when unknown")},
                {"lastActivity", nullable("integer", "Its last output or input, seconds since the epoch; null "
                                                     "when unknown")},
                {"connected", schemaProperty("boolean", "Its shell lives and is logged in")},
                {"ended", schemaProperty("integer", "Ended: when, seconds since the epoch")},
                {"endedReason", schemaProperty("string", "Ended: why")},
                {"exitStatus", schemaProperty("integer", "Ended: the shell's exit status")},
                {"exitSignal", schemaProperty("integer", "Ended: the signal that killed the shell")},
                {"remote", Json{{"const", true}, {"description", "The session lives on another host (host is how "
                                                                 "it is reached)"}}},
                {"reachable", schemaProperty("boolean", "Sessions on other hosts: whether the host answered now")},
                {"status", schemaProperty("string", "As the table says it: connected, disconnected, ended (...), dead, "
                                              "not-answering or no-control")},
                {"up", schemaProperty("string", "How long it has run, e.g. 1h2m; - when unknown")},
                {"idle", schemaProperty("string", "How long since its last activity, e.g. 1m5s; - when unknown")}}},
              {"required", {"name", "host", "state", "created", "lastActivity", "connected"}}};
  return {"session_list",
          "List sessions",
          "List the sessions: every session with a control socket (live, ended but still readable, or dead), "
          "saved sessions without one, and sessions on other hosts, with the fields of `korctl sessions --json`.",
          {},
          Json{{"sessions", {{"type", "array"}, {"items", row}, {"description", "The sessions, by name"}}}},
          {"sessions"},
          kReadOnly,
          false,
          listTool};
}

namespace {

// ---- session_history

ToolOutcome historyTool(const Json& arguments) {
  // running keeps only runs still going. last caps the count at the newest N, and 0 keeps all the
  // daemon holds, at most 100 by the row's schema.
  HistoryFilter filter;
  filter.goingOnly = arguments["running"].get<bool>();
  filter.last = arguments["last"].get<size_t>();
  SocketSession session = sessionOf(arguments);
  std::vector<RunRecord> runs;
  // A failed lookup, for instance no such session, becomes a failure outcome named after the
  // `history` command, and no partial list is returned.
  if (Error error = recentRuns(session, filter, runs); !error.ok()) return commandFailure(error, "history");
  // One instant is taken for all the runs, as seconds since the epoch with a fraction, so every
  // item is measured against the same time.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Json list = Json::array();
  for (const RunRecord& run : runs) list.push_back(historyItem(run, now));
  return toolSuccess(Json{{"runs", list}});
}

}  // namespace

Tool historyToolRow() {
  // Nullable types with no description; described copies such a schema and adds one, so one base
  // can serve several fields with different texts.
  Json nullableInteger = {{"type", {"integer", "null"}}};
  Json nullableNumber = {{"type", {"number", "null"}}};
  auto described = [](Json schema, const char* description) {
    schema["description"] = description;
    return schema;
  };
  // command, state, exitStatus, handle, typedAt, seconds and outputCursor are required. how,
  // startedAt, endedAt, outputBytes and endCursor may be absent.
  Json run = {
      {"type", "object"},
      {"properties",
       {{"command", schemaProperty("string", "The command as session_run (or korctl run) typed it; its first 4 KiB")},
        {"commandCut", schemaProperty("boolean", "The command was longer than what is kept")},
        {"state", Json{{"type", "string"}, {"enum", {"typed", "running", "ended"}},
                       {"description", "typed (the shell has not started it), running, or ended"}}},
        {"how", described(Json{{"type", {"string", "null"}}},
                          "Ended: ran, rejected (the shell refused the line) or cut short (interrupted)")},
        {"exitStatus", described(nullableInteger, "Ended: the command's exit status; null while going or unknown")},
        {"handle", schemaProperty("string", "What session_result collects the run by (while it is kept)")},
        {"typedAt", described(nullableNumber, "When it was typed, seconds since the epoch")},
        {"startedAt", described(nullableNumber, "When its output began")},
        {"endedAt", described(nullableNumber, "When it ended; null while going")},
        {"seconds", schemaProperty("number", "How long it took (so far, while going)")},
        {"outputBytes", described(nullableInteger, "Ended: the bytes of output it printed")},
        {"outputCursor", described(nullableInteger, "Where its output begins: session_read from there reads it")},
        {"endCursor", described(nullableInteger, "Ended: where its output ends")}}},
      {"required", {"command", "state", "exitStatus", "handle", "typedAt", "seconds", "outputCursor"}}};
  return {"session_history",
          "List a session's recent runs",
          "The commands session_run (and korctl run) ran in the session, oldest first, as its daemon keeps them "
          "(the last 100): each command, whether it still runs, its exit status, when, how long, how much output "
          "and the cursor where its output begins, and its handle. After a restart, learn what was done, and "
          "collect the runs still going with session_result, without reading all the output.",
          {sessionNameArgument(),
           {"running", ArgType::kBoolean, "Only the runs still going", false, false},
           {"last", ArgType::kInteger, "At most the newest this many runs (0: all kept)", false, 20,
            Json{{"minimum", 0}, {"maximum", 100}}}},
          Json{{"runs", {{"type", "array"}, {"items", run}, {"description", "The runs, oldest first"}}}},
          {"runs"},
          kReadOnly,
          false,
          historyTool};
}

namespace {

// ---- session_kill

ToolOutcome killTool(const Json& arguments) {
  // wait is in seconds, at least 0 by the row's schema, with 10 as the row's default.
  const double wait = arguments["wait"].get<double>();
  SocketSession session = sessionOf(arguments);
  const Error error = killSession(session, wait);
  if (!error.ok()) return commandFailure(error, "kill");
  // ended is true only when a wait was asked for and killSession returned no error. With wait 0 it
  // is false even if the daemon did in fact end.
  return toolSuccess(Json{{"name", arguments["name"]}, {"ended", wait > 0}});
}

}  // namespace

Tool killToolRow() {
  return {"session_kill",
          "Kill a session",
          "Force-stop a session's daemon, ending its shell and every program running in it.",
          {sessionNameArgument(),
           {"wait", ArgType::kNumber,
            "Seconds to wait until the session has really ended (0: do not wait)", false, 10.0,
            Json{{"minimum", 0}}}},
          Json{{"name", schemaProperty("string", "The session")},
               {"ended", schemaProperty("boolean", "Whether it was seen to end (only looked for when wait > 0)")}},
          {"name", "ended"},
          Json{{"readOnlyHint", false}, {"destructiveHint", true}, {"idempotentHint", false}, {"openWorldHint", false}},
          false,
          killTool};
}

// Called by serve with its argv0, so session_open starts the same korctl binary that runs this
// server rather than whichever one PATH finds.
void setKorctlPath(const std::string& argv0) { programPath() = argv0; }

}  // namespace mcp
}  // namespace kor
