// The tools of `korctl mcp`, each on the routine of its command. A call's message comes from
// the routine's error values and reports, in the words the command would print.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>

#include "base/Durations.h"
#include "client/Expect.h"
#include "client/Waits.h"
#include "mcp/CallMessages.h"
#include "mcp/McpRunTools.h"
#include "mcp/McpStateTools.h"
#include "mcp/McpTools.h"
#include "mcp/StartKor.h"
#include "run/RunCommand.h"
#include "run/RunHistory.h"
#include "sessions/Open.h"
#include "sessions/RemoteList.h"
#include "sessions/SessionList.h"
#include "text/KeyNames.h"
#include "text/ScreenText.h"
#include "text/Strip.h"
#include "text/Utf8.h"

namespace kor {
namespace mcp {

namespace {

std::string& programPath() {
  static std::string path = "korctl";
  return path;
}

// message: what the user should know all the same (the server logs it).
ToolOutcome success(Json structured, std::string message = "") {
  ToolOutcome outcome;
  outcome.structured = std::move(structured);
  outcome.message = std::move(message);
  return outcome;
}

// A failed call's outcome: error as the command (empty: korctl itself) would say it.
ToolOutcome failure(const Error& error, const char* command, Json structured = nullptr) {
  CallMessages messages(command);
  noteError(messages, error);
  return toolFailure(messages.text(), std::move(structured));
}

SocketSession sessionOf(const Json& arguments) { return SocketSession::named(arguments["name"].get<std::string>()); }

ToolArgument nameArgument() {
  return {"name", ArgType::kString,
          "The session: the NAME it was opened with, or the path of its control socket", true, nullptr,
          Json{{"minLength", 1}}};
}

Json property(const char* type, const char* description) { return Json{{"type", type}, {"description", description}}; }

const Json kReadOnly = {{"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}};
const Json kTyping = {{"readOnlyHint", false}, {"destructiveHint", false}, {"openWorldHint", false}};

// ---- session_open

// The session is started as `korctl open` starts it: kor in a process of its own, whose exit
// status says whether it runs (its words are the call's message).
ToolOutcome openTool(const Json& arguments) {
  const std::string name = arguments["name"].get<std::string>();
  std::vector<std::string> words{programPath(), "open", name, arguments["host"].get<std::string>()};
  if (arguments["agentEnvironment"].get<bool>()) words.push_back("--agent-env");
  for (const char* option : {"shell", "size", "scrollback", "cwd"}) {
    if (!arguments.contains(option)) continue;
    words.push_back(std::string("--") + option);
    words.push_back(arguments[option].get<std::string>());
  }
  if (arguments.contains("env"))
    for (const std::string& setting : arguments["env"].get<std::vector<std::string>>()) {
      words.push_back("--env");
      words.push_back(setting);
    }
  CallMessages messages("open");
  const OpenDecision decision = decideOpen(words, messages);
  const Json result = {{"name", name}, {"host", arguments["host"]}, {"started", decision.start}};
  const bool ok = decision.start ? startKor(decision, messages) : decision.status == 0;
  return ok ? success(result, messages.text()) : toolFailure(messages.text());
}

Tool openToolRow() {
  return {"session_open",
          "Open a terminal session",
          "Start a shell kept running in the background in a terminal of its own, named NAME (does nothing "
          "when a session of that name already runs). Returns once the shell is ready. Unless agentEnvironment "
          "is false, the shell's environment keeps programs from waiting on a person: PAGER, GIT_PAGER, "
          "MANPAGER and SYSTEMD_PAGER are cat (git log, man, systemctl status print instead of opening a "
          "pager), NO_COLOR=1, PIP_PROGRESS_BAR=off, CARGO_TERM_PROGRESS_WHEN=never, NPM_CONFIG_PROGRESS=false, "
          "DEBIAN_FRONTEND=noninteractive.",
          {nameArgument(),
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
          Json{{"name", property("string", "The session's name")},
               {"host", property("string", "The host it logs in to")},
               {"started", property("boolean", "Whether this call started it (false: it was running already)")}},
          {"name", "host", "started"},
          Json{{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", true}},
          false,
          openTool};
}

// ---- session_list

void putRowTexts(Json& session, const SessionRow& row) {
  session["status"] = row.status;
  session["up"] = row.up;
  session["idle"] = row.idle;
}

// Each session as `sessions --json` gives it (docs/sessions.schema.json), with the table's texts
// beside: status, up and idle.
ToolOutcome listTool(const Json&) {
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
  const std::vector<SessionRow> remoteTexts = remoteRows(remote, static_cast<int64_t>(std::time(nullptr)));
  for (size_t i = 0; i < remote.size(); ++i) {
    Json session = remote[i].entry;
    putRowTexts(session, remoteTexts[i]);
    sessions.push_back(std::move(session));
  }
  return success(Json{{"sessions", sessions}}, messages.text());
}

Json nullable(const char* type, const char* description) {
  return Json{{"type", {type, "null"}}, {"description", description}};
}

Tool listToolRow() {
  Json row = {{"type", "object"},
              {"properties",
               {{"name", property("string", "The session's name")},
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
                {"connected", property("boolean", "Its shell lives and is logged in")},
                {"ended", property("integer", "Ended: when, seconds since the epoch")},
                {"endedReason", property("string", "Ended: why")},
                {"exitStatus", property("integer", "Ended: the shell's exit status")},
                {"exitSignal", property("integer", "Ended: the signal that killed the shell")},
                {"remote", Json{{"const", true}, {"description", "The session lives on another host (host is how "
                                                                 "it is reached)"}}},
                {"reachable", property("boolean", "Sessions on other hosts: whether the host answered now")},
                {"status", property("string", "As the table says it: connected, disconnected, ended (...), dead, "
                                              "not-answering or no-control")},
                {"up", property("string", "How long it has run, e.g. 1h2m; - when unknown")},
                {"idle", property("string", "How long since its last activity, e.g. 1m5s; - when unknown")}}},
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

// ---- session_history

ToolOutcome historyTool(const Json& arguments) {
  HistoryFilter filter;
  filter.goingOnly = arguments["running"].get<bool>();
  filter.last = arguments["last"].get<size_t>();
  SocketSession session = sessionOf(arguments);
  std::vector<RunRecord> runs;
  if (Error error = recentRuns(session, filter, runs); !error.ok()) return failure(error, "history");
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Json list = Json::array();
  for (const RunRecord& run : runs) list.push_back(historyItem(run, now));
  return success(Json{{"runs", list}});
}

Tool historyToolRow() {
  Json nullableInteger = {{"type", {"integer", "null"}}};
  Json nullableNumber = {{"type", {"number", "null"}}};
  auto described = [](Json schema, const char* description) {
    schema["description"] = description;
    return schema;
  };
  Json run = {
      {"type", "object"},
      {"properties",
       {{"command", property("string", "The command as session_run (or korctl run) typed it; its first 4 KiB")},
        {"commandCut", property("boolean", "The command was longer than what is kept")},
        {"state", Json{{"type", "string"}, {"enum", {"typed", "running", "ended"}},
                       {"description", "typed (the shell has not started it), running, or ended"}}},
        {"how", described(Json{{"type", {"string", "null"}}},
                          "Ended: ran, rejected (the shell refused the line) or cut short (interrupted)")},
        {"exitStatus", described(nullableInteger, "Ended: the command's exit status; null while going or unknown")},
        {"handle", property("string", "What session_result collects the run by (while it is kept)")},
        {"typedAt", described(nullableNumber, "When it was typed, seconds since the epoch")},
        {"startedAt", described(nullableNumber, "When its output began")},
        {"endedAt", described(nullableNumber, "When it ended; null while going")},
        {"seconds", property("number", "How long it took (so far, while going)")},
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
          {nameArgument(),
           {"running", ArgType::kBoolean, "Only the runs still going", false, false},
           {"last", ArgType::kInteger, "At most the newest this many runs (0: all kept)", false, 20,
            Json{{"minimum", 0}, {"maximum", 100}}}},
          Json{{"runs", {{"type", "array"}, {"items", run}, {"description", "The runs, oldest first"}}}},
          {"runs"},
          kReadOnly,
          false,
          historyTool};
}

// ---- session_kill

ToolOutcome killTool(const Json& arguments) {
  const double wait = arguments["wait"].get<double>();
  SocketSession session = sessionOf(arguments);
  const Error error = killSession(session, wait);
  if (!error.ok()) return failure(error, "kill");
  return success(Json{{"name", arguments["name"]}, {"ended", wait > 0}});
}

Tool killToolRow() {
  return {"session_kill",
          "Kill a session",
          "Force-stop a session's daemon, ending its shell and every program running in it.",
          {nameArgument(),
           {"wait", ArgType::kNumber,
            "Seconds to wait until the session has really ended (0: do not wait)", false, 10.0,
            Json{{"minimum", 0}}}},
          Json{{"name", property("string", "The session")},
               {"ended", property("boolean", "Whether it was seen to end (only looked for when wait > 0)")}},
          {"name", "ended"},
          Json{{"readOnlyHint", false}, {"destructiveHint", true}, {"idempotentHint", false}, {"openWorldHint", false}},
          false,
          killTool};
}

// ---- session_expect

ToolOutcome expectTool(const Json& arguments) {
  ExpectRequest request;
  request.pattern = arguments["pattern"].get<std::string>();
  request.exact = arguments["exact"].get<bool>();
  request.fromStart = arguments["fromStart"].get<bool>();
  request.afterInput = arguments["afterInput"].get<bool>();
  if (arguments.contains("cursor")) request.cursor = arguments["cursor"].get<long long>();
  if (request.afterInput && (request.cursor >= 0 || request.fromStart))
    return toolFailure("session_expect: afterInput chooses where to start; it does not go with cursor or fromStart");
  request.timeoutSeconds = arguments["timeout"].get<double>();
  SocketSession session = sessionOf(arguments);
  const ExpectResult found = expectPattern(session, request);
  if (found.end == ExpectEnd::kTimedOut) return failure(found.error, "expect", Json{{"matched", false}});
  if (found.end != ExpectEnd::kMatched) return failure(found.error, "expect");
  Json result = {{"matched", true}};
  putBytes(result, "text", found.text);
  result["nextCursor"] = found.cursor;
  return success(result);
}

Tool expectToolRow() {
  Json output = {{"matched", property("boolean", "Whether the pattern showed up in time")}};
  describeBytes(output, "text", "The output searched, escape sequences removed, up to and including the match");
  output["nextCursor"] = property("integer", "The cursor after the output searched");
  return {"session_expect",
          "Wait for a pattern",
          "Wait until a regular expression (ECMAScript syntax), or a literal text with exact, shows up in the "
          "session's output with escape sequences removed. Starts at the output's end unless cursor, "
          "afterInput or fromStart says otherwise. A time-out is an error result with matched false.",
          {nameArgument(),
           {"pattern", ArgType::kString, "The regular expression, or the literal text with exact", true},
           {"exact", ArgType::kBoolean, "Match pattern as a literal text, not a regular expression", false, false},
           {"cursor", ArgType::kInteger, "Search the output from this cursor on (from session_read or an earlier call)",
            false, nullptr, Json{{"minimum", 0}}},
           {"fromStart", ArgType::kBoolean, "Search all the output kept, not only what comes next (without cursor)",
            false, false},
           {"afterInput", ArgType::kBoolean,
            "Search from where the session's most recent input went in (after session_write: its answer cannot "
            "be missed, however fast it came)",
            false, false},
           {"timeout", ArgType::kNumber, "Seconds to wait", false, 30.0, Json{{"exclusiveMinimum", 0}}}},
          output,
          {"matched"},
          kReadOnly,
          false,
          expectTool};
}

// ---- session_write, session_key

ToolOutcome writeTool(const Json& arguments) {
  std::string bytes = arguments["text"].get<std::string>();
  if (arguments["line"].get<bool>()) bytes += "\n";
  const bool secret = arguments["secret"].get<bool>();
  SocketSession session = sessionOf(arguments);
  // A secret typed where the terminal echoes input would stand in the session's output.
  if (secret && !arguments["allowEcho"].get<bool>()) {
    SessionStatus status;
    if (const Error error = session.status(status); !error.ok()) return failure(error, "");
    if (terminalEchoes(status)) {
      std::fill(bytes.begin(), bytes.end(), '\0');
      return toolFailure("korctl writeln: " + secretWouldEchoText(session.name(), status) +
                         " (allowEcho types it anyway)");
    }
  }
  const Error error = session.input(bytes, secret);
  std::fill(bytes.begin(), bytes.end(), '\0');
  if (!error.ok()) return failure(error, "");
  return success(Json{{"name", arguments["name"]}, {"hidden", secret}});
}

Tool writeToolRow() {
  return {"session_write",
          "Type text into a session",
          "Type text into the session's terminal, as if typed on its keyboard (answers to prompts, input to "
          "interactive programs). With line, a line end follows; with secret, the text is sent as hidden "
          "input that the session does not record (passwords).",
          {nameArgument(),
           {"text", ArgType::kString, "The text, sent as is (control characters included)", true, nullptr,
            Json::object(), true},
           {"line", ArgType::kBoolean, "Send a line end after the text", false, false},
           {"secret", ArgType::kBoolean, "The text is a secret: hidden input, never shown or recorded; refused while "
                                         "the terminal echoes input (a shell prompt), typed only at a prompt that "
                                         "hides it (a password prompt)", false,
            false},
           {"allowEcho", ArgType::kBoolean, "With secret: type it even though the terminal echoes input", false,
            false}},
          Json{{"name", property("string", "The session")},
               {"hidden", property("boolean", "Whether it went as hidden input")}},
          {"name", "hidden"},
          kTyping,
          false,
          writeTool};
}

// Text, then keys, in one input: "git chec" then tab completes as a person's typing would.
ToolOutcome keyTool(const Json& arguments) {
  const std::vector<std::string> keys =
      arguments.contains("keys") ? arguments["keys"].get<std::vector<std::string>>() : std::vector<std::string>();
  const std::string text = arguments.contains("text") ? arguments["text"].get<std::string>() : std::string();
  if (keys.empty() && text.empty()) return toolFailure("korctl: give keys, text or both\n");
  std::string bytes, unknown;
  if (!keySequence(keys, bytes, unknown)) {
    const std::string suggestion = keySuggestion(unknown);
    return toolFailure("korctl: unknown key '" + unknown + "'\n" +
                       (suggestion.empty() ? keyNamesHelp() : "korctl: " + suggestion + "\n"));
  }
  SocketSession session = sessionOf(arguments);
  const Error error = pressKeys(session, keys, bytes, text);
  if (!error.ok()) return failure(error, "");
  return success(Json{{"name", arguments["name"]}, {"bytes", bytes.size()}});
}

Tool keyToolRow() {
  return {"session_key",
          "Press keys in a session",
          "Type text, then press named keys, in the session's terminal, in one input: enter, tab, shift-tab, esc, "
          "space, backspace, up, down, left, right, home, end, pageup, pagedown, insert, delete, f1 to f12, "
          "interrupt (Ctrl-C), eof (Ctrl-D), ctrl-x (also C-x, ^X) for Ctrl-X, alt-x (M-x) for Esc then x, or "
          "any single character.",
          {nameArgument(),
           {"keys", ArgType::kStringList,
            "The key names, e.g. [\"interrupt\"], [\"ctrl-c\"] or [\"esc\", \":\", \"q\", \"enter\"]", false, nullptr,
            Json{{"minItems", 1}}},
           {"text", ArgType::kString, "Text typed as it is before the keys, e.g. \"git chec\" with keys [\"tab\"]"}},
          Json{{"name", property("string", "The session")},
               {"bytes", property("integer", "How many bytes the text and keys made")}},
          {"name", "bytes"},
          kTyping,
          false,
          keyTool};
}

// ---- session_screen

// The object `screen --json` prints.
ToolOutcome screenTool(const Json& arguments) {
  ScreenImage screen;
  const Error error = sessionOf(arguments).screen(arguments["ansi"].get<bool>(), screen);
  if (!error.ok()) return failure(error, "screen");
  return success(screenObject(screen));
}

Tool screenToolRow() {
  Json position = {{"type", "object"},
                   {"properties", {{"row", property("integer", "From 0")}, {"col", property("integer", "From 0")}}},
                   {"required", {"row", "col"}},
                   {"description", "Where the terminal's cursor is"}};
  return {"session_screen",
          "Show a session's screen",
          "The session's screen as its terminal shows it now, row by row: what a full-screen program (an "
          "editor, a pager, top) displays, which the raw output of session_read does not show.",
          {nameArgument(),
           {"ansi", ArgType::kBoolean, "Keep colours and attributes in the rows, as SGR escape sequences", false,
            false}},
          Json{{"rows", property("integer", "The terminal's height")},
               {"cols", property("integer", "The terminal's width")},
               {"cursor", position},
               {"alternate", property("boolean", "Whether a full-screen program's alternate screen is up")},
               {"lines", {{"type", "array"},
                          {"items", {{"type", "string"}}},
                          {"description", "The rows, top to bottom, as UTF-8 text without trailing blanks"}}},
               {"behind", property("integer", "Present when the screen model has not drawn the newest output yet "
                                              "(a flood a moment ago): how many bytes of it; the rows show the "
                                              "screen as drawn so far")}},
          {"rows", "cols", "cursor", "alternate", "lines"},
          kReadOnly,
          false,
          screenTool};
}

}  // namespace

void setKorctlPath(const std::string& argv0) { programPath() = argv0; }

CancelToken& callCancelToken() {
  static CancelToken token;
  return token;
}

const std::vector<Tool>& toolTable() {
  static const std::vector<Tool> table = {openToolRow(),   listToolRow(),   runToolRow(),    resultToolRow(),
                                          readToolRow(),   expectToolRow(), waitToolRow(),   writeToolRow(),
                                          keyToolRow(),    screenToolRow(), infoToolRow(),   resizeToolRow(),
                                          historyToolRow(), killToolRow()};
  return table;
}

}  // namespace mcp
}  // namespace kor
