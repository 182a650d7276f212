// session_info, session_wait and session_resize: what an agent checks before it types. The
// status record comes as `info --json` gives it, with the judgements a caller would otherwise
// make from it (does the shell have the terminal, is input echoed).
#include "mcp/McpStateTools.h"

#include <algorithm>
#include <unistd.h>

#include <chrono>

#include "base/Durations.h"
#include "base/TerminalLimits.h"
#include "client/SessionStatus.h"
#include "client/Waits.h"
#include "mcp/CallMessages.h"

namespace kor {
namespace mcp {

namespace {

using Clock = std::chrono::steady_clock;


// The judgements of a status record that session_info and session_wait both give.
void putJudgements(Json& result, const SessionStatus& status) {
  // foreground is copied from the record as it is; the other four values are worked out from the
  // same record, so session_info and session_wait always agree on them.
  result["foreground"] = status.foreground;
  result["shellHasTerminal"] = shellHasTerminal(status);
  result["atPrompt"] = atPrompt(status);
  result["echoesInput"] = terminalEchoes(status);
  result["ended"] = status.ended;
}

// Describes only the four derived booleans. foreground is left out because session_info and
// session_wait each describe it in their own words.
void describeJudgements(Json& output) {
  output["shellHasTerminal"] = schemaProperty("boolean", "The shell itself has the terminal (no program it started "
                                                         "does): what is typed goes to the shell");
  output["atPrompt"] = schemaProperty("boolean", "The shell's OSC 133 marks show it at its prompt (false when "
                                                 "the shell emits no marks, and once the session has ended)");
  output["echoesInput"] = schemaProperty("boolean", "What is typed shows in the output (the terminal echoes it, "
                                                    "or a line editor does): not the place for a secret");
  output["ended"] = schemaProperty("boolean", "The session's shell has ended (the record stays readable)");
}

// ---- session_info

ToolOutcome infoTool(const Json& arguments) {
  SessionStatus status;
  // A session that cannot be reached ends the call here, with the message the info command would
  // print.
  const Error error = sessionOf(arguments).status(status);
  if (!error.ok()) return commandFailure(error, "info");
  Json result = Json::object();
  // Through its text, so text that is not UTF-8 is replaced as `info --json` replaces it.
  result["status"] = Json::parse(statusJsonLine(status), nullptr, false);
  // Json::parse is called with exceptions off, so a line it cannot read yields a discarded value
  // instead of throwing. An empty object then takes its place, so "status" is still an object, as
  // the output schema says.
  if (!result["status"].is_object()) result["status"] = Json::object();
  putJudgements(result, status);
  return toolSuccess(result);
}

// ---- session_wait

// Waits until the output has been quiet for idle seconds (and, with untilPrompt, the shell has
// the terminal again or shows its marked prompt), within timeout.
ToolOutcome waitTool(const Json& arguments) {
  SocketSession session = sessionOf(arguments);
  // get<> throws on a missing key. These three keys are present only when the defaults that
  // waitToolRow declares (0.5, 30, false) have been filled in before the call.
  const double idle = arguments["idle"].get<double>(), timeout = arguments["timeout"].get<double>();
  const bool untilPrompt = arguments["untilPrompt"].get<bool>();
  // The deadline is fixed once, and every pass of the loop below spends from it. With timeout 30,
  // each wait is given whatever is left of those 30000 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(durationMillis(timeout));
  SessionStatus status;
  Error error = session.status(status);  // tells whether the daemon serves quiet waits
  if (!error.ok()) return commandFailure(error, "wait");
  // quiet records whether the most recent pass ended in quiet. timedOut records whether the
  // deadline ran out first.
  bool quiet = false, timedOut = false;
  for (;;) {
    const auto left = deadline - Clock::now();
    // A timeout of 0 is allowed, so the first pass can already be past the deadline. The call then
    // reports a time-out without waiting at all.
    if (left <= Clock::duration::zero()) {
      timedOut = true;
      break;
    }
    if (session.servesQuietWait()) {
      WaitQuiet request;
      // The idle time is clamped to at least 1 ms, so the daemon is never asked for a quiet period
      // of zero.
      request.quietMs = static_cast<uint32_t>(std::max(1LL, durationMillis(idle)));
      // The daemon's wait is bounded by the time left, so a single request cannot outlast the
      // tool's timeout.
      request.waitMs = waitMillis(left);
      // Quiet from the call on: output from before it (or none, after a key the program does
      // not echo) does not count as quiet already had.
      request.flags = kQuietSinceAsked | (untilPrompt ? kQuietOrPrompt : 0);
      QuietAnswer reply;
      error = session.waitQuiet(request, reply, &callCancelToken());
      if (!error.ok()) return commandFailure(error, "wait");
      // The reply carries the status record, so this path needs no separate status request.
      status = std::move(reply.status);
      if (reply.outcome == kWaitOver) {
        timedOut = true;
        break;
      }
      // A prompt or an ended session stops the loop without quiet being set. For example,
      // kPromptReached gives quiet false, timedOut false.
      quiet = reply.outcome == kQuietReached;
      if (reply.outcome == kPromptReached || reply.outcome == kSessionEnded) break;
    } else {
      // This path is for a daemon without quiet waits: the client-side wait gets the time left, as
      // a count of seconds.
      const double seconds = std::chrono::duration<double>(left).count();
      const QuietEnd end = waitForQuiet(session, idle, seconds, error, &callCancelToken());
      if (end == QuietEnd::kFailed) return commandFailure(error, "wait");
      if (end == QuietEnd::kTimedOut) {
        timedOut = true;
        break;
      }
      quiet = true;
      // This path returns no record, so the status is read again before the untilPrompt check
      // below.
      if ((error = session.status(status)); !error.ok()) return commandFailure(error, "wait");
    }
    // Looping goes on only while untilPrompt is set, some other program has the terminal and the
    // session is alive. Otherwise one quiet period is enough.
    if (!untilPrompt || shellHasTerminal(status) || status.ended) break;
    // Quiet, but a program the shell started still has the terminal: wait on.
    usleep(50000);
  }
  if (timedOut) {
    // After a time-out the record is read once more, so the result shows the state at the deadline
    // and not an earlier reply's.
    if ((error = session.status(status)); !error.ok()) return commandFailure(error, "wait");
  }
  // A pass that went quiet and was then overtaken by the deadline still reports quiet false.
  Json result = {{"quiet", quiet && !timedOut}, {"timedOut", timedOut}, {"cursor", status.headCursor}};
  putJudgements(result, status);
  // A time-out is an error result, but it keeps the structured fields (cursor, judgements) for the
  // caller.
  return timedOut ? toolFailure("korctl wait: the output did not settle" +
                                    std::string(untilPrompt ? " with the shell back at its prompt" : "") + " within " +
                                    secondsText(timeout, 1) + "s",
                                result)
                  : toolSuccess(result);
}

// ---- session_resize

ToolOutcome resizeTool(const Json& arguments) {
  SocketSession session = sessionOf(arguments);
  // A size past what a terminal can claim is taken as the nearest, as on the command line.
  auto dimension = [&](const char* name) {
    // The value is read as a double and clamped before the int cast. A request such as 1e12 rows
    // therefore becomes kMaxTerminalDimension instead of overflowing int.
    return static_cast<int>(std::min<double>(arguments[name].get<double>(), kMaxTerminalDimension));
  };
  TerminalDimensions size;
  size.rows = dimension("rows");
  size.columns = dimension("cols");
  TerminalDimensions took;
  Error error = session.resize(size, took);
  if (!error.ok()) return commandFailure(error, "resize");
  if (took.rows <= 0) {  // a daemon whose reply does not say: its record does
    SessionStatus status;
    if ((error = session.status(status)); !error.ok()) return commandFailure(error, "resize");
    took.rows = status.rows;
    took.columns = status.cols;
  }
  // The result is the size the session took, which can be smaller than the size asked for.
  return toolSuccess(Json{{"rows", took.rows}, {"cols", took.columns}});
}

// The annotations shared by session_info and session_wait: they only read the session.
const Json kReadOnly = {{"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}};

}  // namespace

// All six outputs are required. putJudgements always sets five of them, and infoTool always sets
// status to an object.
Tool infoToolRow() {
  Json output = {{"status", {{"type", "object"},
                             {"description", "The session's status record as `korctl info --json` gives it (fields "
                                             "in docs/info.schema.json): cursors (headCursor, tailCursor, "
                                             "inputCursor), size (rows, cols), foreground and foregroundPid, "
                                             "prompt, echo, icanon, login, quietMs, and for an ended session "
                                             "endedReason, exitStatus or exitSignal"}}},
                 {"foreground", schemaProperty("string", "The program that has the terminal (the shell at its "
                                                         "prompt, python3, vim, ...), empty when unknown")}};
  describeJudgements(output);
  // Tool fields in order: name, title, description, arguments, output properties, required
  // outputs, annotations, a flag, and the handler called with the arguments.
  return {"session_info",
          "Show a session's state",
          "The session's status record as structured data: which program has the terminal, whether the shell "
          "is at its prompt, whether typed input is echoed, cursors, size, login state, and why and how an ended "
          "session ended. Check it before typing into a session.",
          {sessionNameArgument()},
          output,
          {"status", "foreground", "shellHasTerminal", "atPrompt", "echoesInput", "ended"},
          kReadOnly,
          false,
          infoTool};
}

Tool waitToolRow() {
  // cursor is the record's headCursor, taken after the wait ends.
  Json output = {{"quiet", schemaProperty("boolean", "The output went quiet for idle seconds")},
                 {"timedOut", schemaProperty("boolean", "The time limit passed first (an error result)")},
                 {"cursor", schemaProperty("integer", "Where the output ends now (a cursor for session_read)")},
                 {"foreground", schemaProperty("string", "The program that has the terminal now")}};
  describeJudgements(output);
  // idle must be at least 0.001 and timeout must be between 0 and 3600. checkArguments enforces
  // both from these constraint objects before waitTool runs.
  return {"session_wait",
          "Wait for a session to settle",
          "Wait until the session's output has been quiet for idle seconds, as `korctl wait` does; with "
          "untilPrompt, until the shell is back at its prompt (it has the terminal again, or its OSC 133 marks "
          "show the prompt): a command typed with session_write has finished.",
          {sessionNameArgument(),
           {"idle", ArgType::kNumber, "Seconds without output that count as quiet", false, 0.5,
            Json{{"minimum", 0.001}}},
           {"timeout", ArgType::kNumber, "Seconds before giving up (an error result)", false, 30.0,
            Json{{"minimum", 0}, {"maximum", 3600}}},
           {"untilPrompt", ArgType::kBoolean, "Also wait until the shell is back at its prompt", false, false}},
          output,
          {"quiet", "timedOut", "cursor", "foreground", "shellHasTerminal", "atPrompt", "echoesInput", "ended"},
          kReadOnly,
          false,
          waitTool};
}

// rows and cols are required and have no default, so withDefaults adds nothing for them. Only
// their minimums are checked, because resizeTool clamps the maximum itself.
Tool resizeToolRow() {
  return {"session_resize",
          "Resize a session's terminal",
          "Set the session's terminal size, as `korctl resize` does; full-screen programs redraw for it.",
          {sessionNameArgument(),
           {"rows", ArgType::kInteger, "Rows", true, nullptr, Json{{"minimum", kMinTerminalRows}}},
           {"cols", ArgType::kInteger, "Columns", true, nullptr, Json{{"minimum", kMinTerminalColumns}}}},
          Json{{"rows", schemaProperty("integer", "The rows the session took (a size past what it holds is "
                                                  "clamped)")},
               {"cols", schemaProperty("integer", "The columns the session took")}},
          {"rows", "cols"},
          Json{{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}},
          false,
          resizeTool};
}

}  // namespace mcp
}  // namespace kor
