// The tools of `korctl mcp`, each on the routine of its command. A call's message comes from
// the routine's error values and reports, in the words the command would print.
#include <cstdio>
#include <ctime>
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
  for (const char* option : {"shell", "size", "scrollback"}) {
    if (!arguments.contains(option)) continue;
    words.push_back(std::string("--") + option);
    words.push_back(arguments[option].get<std::string>());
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

ToolOutcome listTool(const Json&) {
  Json sessions = Json::array();
  CallMessages messages("sessions");
  std::vector<SessionRow> rows = sessionRows(messages);
  const std::vector<SessionRow> remote =
      remoteRows(listRemoteSessions(listRemoteRecords()), static_cast<int64_t>(std::time(nullptr)));
  rows.insert(rows.end(), remote.begin(), remote.end());  // sessions on other hosts, after this one's
  for (const SessionRow& row : rows)
    sessions.push_back({{"name", row.name}, {"host", row.host}, {"status", row.status}, {"up", row.up}, {"idle", row.idle}});
  return success(Json{{"sessions", sessions}}, messages.text());
}

Tool listToolRow() {
  Json row = {{"type", "object"},
              {"properties",
               {{"name", property("string", "The session's name")},
                {"host", property("string", "Its host, - when unknown")},
                {"status", property("string", "connected, disconnected, dead (its daemon does not answer) or "
                                              "no-control (a saved session without a daemon)")},
                {"up", property("string", "How long it has run, e.g. 1h2m; - when unknown")},
                {"idle", property("string", "How long since its last activity, e.g. 1m5s; - when unknown")}}},
              {"required", {"name", "host", "status", "up", "idle"}}};
  return {"session_list",
          "List sessions",
          "List the sessions: every session with a control socket, and saved sessions without one.",
          {},
          Json{{"sessions", {{"type", "array"}, {"items", row}, {"description", "The sessions, by name"}}}},
          {"sessions"},
          kReadOnly,
          false,
          listTool};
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

ToolOutcome keyTool(const Json& arguments) {
  std::string bytes, unknown;
  if (!keySequence(arguments["keys"].get<std::vector<std::string>>(), bytes, unknown)) {
    const std::string suggestion = keySuggestion(unknown);
    return toolFailure("korctl: unknown key '" + unknown + "'\n" +
                       (suggestion.empty() ? keyNamesHelp() : "korctl: " + suggestion + "\n"));
  }
  SocketSession session = sessionOf(arguments);
  const Error error = pressKeys(session, arguments["keys"].get<std::vector<std::string>>(), bytes);
  if (!error.ok()) return failure(error, "");
  return success(Json{{"name", arguments["name"]}, {"bytes", bytes.size()}});
}

Tool keyToolRow() {
  return {"session_key",
          "Press keys in a session",
          "Press named keys in the session's terminal, in order: enter, tab, esc, space, backspace, up, down, "
          "left, right, home, end, pageup, pagedown, insert, delete, f1 to f12, interrupt (Ctrl-C), eof (Ctrl-D), "
          "^X for Ctrl-X, or any single character.",
          {nameArgument(),
           {"keys", ArgType::kStringList, "The key names, e.g. [\"interrupt\"] or [\"esc\", \":\", \"q\", \"enter\"]",
            true, nullptr, Json{{"minItems", 1}}}},
          Json{{"name", property("string", "The session")},
               {"bytes", property("integer", "How many bytes the keys made")}},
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
                                          killToolRow()};
  return table;
}

}  // namespace mcp
}  // namespace kor
