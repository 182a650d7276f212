// The tools that type into a session and look at what it shows: session_expect, session_write,
// session_key and session_screen, each on the routine of its command, and the table of every
// tool. A call's message comes from the routine's error values and reports, in the words the
// command would print.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>
#include "base/Durations.h"
#include "client/Expect.h"
#include "client/Waits.h"
#include "mcp/McpRunTools.h"
#include "mcp/McpSessionTools.h"
#include "mcp/McpStateTools.h"
#include "mcp/McpTools.h"
#include "run/RunCommand.h"
#include "text/KeyNames.h"
#include "text/ScreenText.h"
#include "text/Strip.h"
#include "text/Utf8.h"

namespace kor {
namespace mcp {

namespace {

// Each file keeps its own kReadOnly copy, since the one in McpStateTools.cpp is in an unnamed
// namespace and cannot be seen here.
const Json kReadOnly = {{"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}};
// Annotations for session_write and session_key: they change what the session receives, but they
// are not marked destructive.
const Json kTyping = {{"readOnlyHint", false}, {"destructiveHint", false}, {"openWorldHint", false}};

// ---- session_expect

ToolOutcome expectTool(const Json& arguments) {
  ExpectRequest request;
  request.pattern = arguments["pattern"].get<std::string>();
  request.exact = arguments["exact"].get<bool>();
  request.fromStart = arguments["fromStart"].get<bool>();
  request.afterInput = arguments["afterInput"].get<bool>();
  // cursor is set only when it is given. Otherwise it keeps the request's default, which the check
  // below treats as unset when it is negative.
  if (arguments.contains("cursor")) request.cursor = arguments["cursor"].get<long long>();
  // The options are checked against each other before the session is touched. For example,
  // afterInput true with cursor 0 is refused at once.
  if (request.afterInput && (request.cursor >= 0 || request.fromStart))
    return toolFailure("session_expect: afterInput chooses where to start; it does not go with cursor or fromStart");
  request.timeoutSeconds = arguments["timeout"].get<double>();
  SocketSession session = sessionOf(arguments);
  const ExpectResult found = expectPattern(session, request);
  // Only a time-out carries matched false in its structured result. Any other failure returns a
  // message alone.
  if (found.end == ExpectEnd::kTimedOut) return commandFailure(found.error, "expect", Json{{"matched", false}});
  if (found.end != ExpectEnd::kMatched) return commandFailure(found.error, "expect");
  Json result = {{"matched", true}};
  // The text goes out under the "text" key, with the textBase64 form that describeBytes declares
  // for it in the schema.
  putBytes(result, "text", found.text);
  // An earlier expect can hand nextCursor to a later one, so the search resumes right after the
  // output already searched.
  result["nextCursor"] = found.cursor;
  return toolSuccess(result);
}

Tool expectToolRow() {
  // Only matched is required, because a time-out result carries nothing else.
  Json output = {{"matched", schemaProperty("boolean", "Whether the pattern showed up in time")}};
  describeBytes(output, "text", "The output searched, escape sequences removed, up to and including the match");
  output["nextCursor"] = schemaProperty("integer", "The cursor after the output searched");
  return {"session_expect",
          "Wait for a pattern",
          "Wait until a regular expression (ECMAScript syntax), or a literal text with exact, shows up in the "
          "session's output with escape sequences removed. Starts at the output's end unless cursor, "
          "afterInput or fromStart says otherwise. A time-out is an error result with matched false.",
          {sessionNameArgument(),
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
  // With line, "\n" goes out as part of the same input, not as a separate write.
  if (arguments["line"].get<bool>()) bytes += "\n";
  const bool secret = arguments["secret"].get<bool>();
  SocketSession session = sessionOf(arguments);
  // A secret typed where the terminal echoes input would stand in the session's output.
  if (secret && !arguments["allowEcho"].get<bool>()) {
    // The echo check runs before anything is sent, so a refused secret never reaches the session.
    SessionStatus status;
    if (const Error error = session.status(status); !error.ok()) return commandFailure(error, "");
    if (terminalEchoes(status)) {
      std::fill(bytes.begin(), bytes.end(), '\0');
      return toolFailure("korctl writeln: " + secretWouldEchoText(session.name(), status) +
                         " (allowEcho types it anyway)");
    }
  }
  // The secret flag goes with the input, so the daemon treats the text as hidden input.
  const Error error = session.input(bytes, secret);
  std::fill(bytes.begin(), bytes.end(), '\0');
  if (!error.ok()) return commandFailure(error, "");
  // The name in the result is echoed from the arguments as it was given, which may be a socket
  // path.
  return toolSuccess(Json{{"name", arguments["name"]}, {"hidden", secret}});
}

Tool writeToolRow() {
  return {"session_write",
          "Type text into a session",
          "Type text into the session's terminal, as if typed on its keyboard (answers to prompts, input to "
          "interactive programs). With line, a line end follows; with secret, the text is sent as hidden "
          "input that the session does not record (passwords).",
          {sessionNameArgument(),
           {"text", ArgType::kString, "The text, sent as is (control characters included)", true, nullptr,
            Json::object(), true},
           {"line", ArgType::kBoolean, "Send a line end after the text", false, false},
           {"secret", ArgType::kBoolean, "The text is a secret: hidden input, never shown or recorded; refused while "
                                         "the terminal echoes input (a shell prompt), typed only at a prompt that "
                                         "hides it (a password prompt)", false,
            false},
           {"allowEcho", ArgType::kBoolean, "With secret: type it even though the terminal echoes input", false,
            false}},
          Json{{"name", schemaProperty("string", "The session")},
               {"hidden", schemaProperty("boolean", "Whether it went as hidden input")}},
          {"name", "hidden"},
          kTyping,
          false,
          writeTool};
}

// Text, then keys, in one input: "git chec" then tab completes as a person's typing would.
ToolOutcome keyTool(const Json& arguments) {
  // keys and text are both optional in the schema, so each one may be absent here.
  const std::vector<std::string> keys =
      arguments.contains("keys") ? arguments["keys"].get<std::vector<std::string>>() : std::vector<std::string>();
  const std::string text = arguments.contains("text") ? arguments["text"].get<std::string>() : std::string();
  // With neither keys nor text there is nothing to send, so the call is refused.
  if (keys.empty() && text.empty()) return toolFailure("korctl: give keys, text or both\n");
  std::string bytes, unknown;
  // keySequence turns the key names into bytes. On a name it cannot resolve, it fills in unknown.
  // The message then gives a suggestion when keySuggestion finds one, and the full list of key
  // names when it does not.
  if (!keySequence(keys, bytes, unknown)) {
    const std::string suggestion = keySuggestion(unknown);
    return toolFailure("korctl: unknown key '" + unknown + "'\n" +
                       (suggestion.empty() ? keyNamesHelp() : "korctl: " + suggestion + "\n"));
  }
  SocketSession session = sessionOf(arguments);
  const Error error = pressKeys(session, keys, bytes, text);
  if (!error.ok()) return commandFailure(error, "");
  return toolSuccess(Json{{"name", arguments["name"]}, {"bytes", bytes.size()}});
}

// keys has minItems 1, so an explicit empty list is refused by checkArguments. Leaving keys out
// altogether reaches keyTool, which needs text in that case.
Tool keyToolRow() {
  return {"session_key",
          "Press keys in a session",
          "Type text, then press named keys, in the session's terminal, in one input: enter, tab, shift-tab, esc, "
          "space, backspace, up, down, left, right, home, end, pageup, pagedown, insert, delete, f1 to f12, "
          "interrupt (Ctrl-C), eof (Ctrl-D), ctrl-x (also C-x, ^X) for Ctrl-X, alt-x (M-x) for Esc then x, or "
          "any single character.",
          {sessionNameArgument(),
           {"keys", ArgType::kStringList,
            "The key names, e.g. [\"interrupt\"], [\"ctrl-c\"] or [\"esc\", \":\", \"q\", \"enter\"]", false, nullptr,
            Json{{"minItems", 1}}},
           {"text", ArgType::kString, "Text typed as it is before the keys, e.g. \"git chec\" with keys [\"tab\"]"}},
          Json{{"name", schemaProperty("string", "The session")},
               {"bytes", schemaProperty("integer", "How many bytes the text and keys made")}},
          {"name", "bytes"},
          kTyping,
          false,
          keyTool};
}

// ---- session_screen

// The object `screen --json` prints.
ToolOutcome screenTool(const Json& arguments) {
  ScreenImage screen;
  // ansi decides whether the rows keep their SGR sequences. A failure reports in the words of the
  // screen command.
  const Error error = sessionOf(arguments).screen(arguments["ansi"].get<bool>(), screen);
  if (!error.ok()) return commandFailure(error, "screen");
  return toolSuccess(screenObject(screen));
}

Tool screenToolRow() {
  // The cursor's schema is nested as an object, with row and col both counted from 0.
  Json position = {{"type", "object"},
                   {"properties", {{"row", schemaProperty("integer", "From 0")}, {"col", schemaProperty("integer", "From 0")}}},
                   {"required", {"row", "col"}},
                   {"description", "Where the terminal's cursor is"}};
  // behind is left out of the required list, because it appears only while the screen model lags
  // behind the output.
  return {"session_screen",
          "Show a session's screen",
          "The session's screen as its terminal shows it now, row by row: what a full-screen program (an "
          "editor, a pager, top) displays, which the raw output of session_read does not show.",
          {sessionNameArgument(),
           {"ansi", ArgType::kBoolean, "Keep colours and attributes in the rows, as SGR escape sequences", false,
            false}},
          Json{{"rows", schemaProperty("integer", "The terminal's height")},
               {"cols", schemaProperty("integer", "The terminal's width")},
               {"cursor", position},
               {"alternate", schemaProperty("boolean", "Whether a full-screen program's alternate screen is up")},
               {"lines", {{"type", "array"},
                          {"items", {{"type", "string"}}},
                          {"description", "The rows, top to bottom, as UTF-8 text without trailing blanks"}}},
               {"behind", schemaProperty("integer", "Present when the screen model has not drawn the newest output yet "
                                              "(a flood a moment ago): how many bytes of it; the rows show the "
                                              "screen as drawn so far")}},
          {"rows", "cols", "cursor", "alternate", "lines"},
          kReadOnly,
          false,
          screenTool};
}

}  // namespace


// A single function-local static, created on first use. Every wait and expect call in this process
// passes this same token.
CancelToken& callCancelToken() {
  static CancelToken token;
  return token;
}

// The table is built once, on first use. Its order is the order of the listing, and the order in
// which findTool searches.
const std::vector<Tool>& toolTable() {
  static const std::vector<Tool> table = {openToolRow(),   listToolRow(),   runToolRow(),    resultToolRow(),
                                          readToolRow(),   expectToolRow(), waitToolRow(),   writeToolRow(),
                                          keyToolRow(),    screenToolRow(), infoToolRow(),   resizeToolRow(),
                                          historyToolRow(), killToolRow()};
  return table;
}

}  // namespace mcp
}  // namespace kor
