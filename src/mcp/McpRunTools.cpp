// session_run, session_result and session_read: a command's output and the session's output as
// a model can take them in. By default the text is cleaned as the terminal showed it (raw gives
// the exact bytes) and cut to a byte budget, head and tail, with the cursor that reads what was
// left out; a command that outlasts its wait runs on and is collected by its handle.
#include "mcp/McpRunTools.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/Durations.h"
#include "base/FdIo.h"
#include "client/Waits.h"
#include "mcp/CallMessages.h"
#include "run/RunCommand.h"
#include "run/RunResult.h"
#include "sessions/Forward.h"
#include "text/Budget.h"
#include "text/Clean.h"
#include "text/Utf8.h"

namespace kor {
namespace mcp {

namespace {

// Shared by session_run, session_result and session_read, so all three read raw the same way;
// outputShape reads it back as a bool.
ToolArgument rawArgument() {
  return {"raw", ArgType::kBoolean,
          "The exact bytes as the terminal received them (CR LF line ends, escape sequences, every state of a "
          "progress bar) instead of the text as the terminal showed it",
          false, false};
}

// The schema keeps the budget between 1 and kLargestMaxBytes, and kDefaultMaxBytes applies when it
// is not given.
ToolArgument maxBytesArgument() {
  return {"maxBytes", ArgType::kInteger,
          "At most this many bytes of output (counted before cleaning): past it the beginning and the end are "
          "kept and a line between them says how much was left out and the cursor that reads it",
          false, kDefaultMaxBytes, Json{{"minimum", 1}, {"maximum", kLargestMaxBytes}}};
}

// Output as a model takes it: cleaned as the terminal showed it (raw: the exact bytes), cut
// to maxBytes, with the call that reads what was left out.
OutputShape outputShape(const Json& arguments) {
  // Relies on withDefaults having filled raw and maxBytes before the tool runs, since both are
  // read here without a presence check.
  OutputShape shape;
  const bool exact = arguments["raw"].get<bool>();
  // exact is captured by value, so the lambda stays valid after the arguments object it came from
  // is gone.
  shape.show = [exact](const std::string& bytes) { return exact ? bytes : cleanText(bytes); };
  shape.maxBytes = arguments["maxBytes"].get<size_t>();
  // Example: a cut whose left-out bytes start at cursor 5000 yields the hint "session_read with
  // cursor 5000 reads them".
  shape.readFrom = [](long long cursor) { return "session_read with cursor " + std::to_string(cursor) + " reads them"; };
  shape.readAll = "session_read reads them";
  return shape;
}

// Adds to a result schema's properties the three fields an output cut by maxBytes may carry; run
// results and read results share the descriptions.
void describeBudget(Json& output) {
  output["omittedBytes"] = schemaProperty("integer", "Bytes of output left out between the head and the tail "
                                                     "(present only when maxBytes was reached)");
  output["omittedCursor"] = schemaProperty("integer", "The cursor of the first byte left out: session_read from "
                                                      "there reads it");
  output["omittedGoneBytes"] = schemaProperty("integer", "How many of the bytes left out (from omittedCursor on) the "
                                                         "session no longer keeps: a read from omittedCursor starts "
                                                         "at the oldest byte kept, past them (present only then)");
}

// The last line of the output so far, as shown, for a progress message.
std::string lastLineOf(const std::string& accumulated) {
  // Only the last 4096 bytes are cleaned, which bounds the work per report however long the output
  // grows; a line longer than that shows only its end.
  const size_t from = accumulated.size() > 4096 ? accumulated.size() - 4096 : 0;
  std::string shown = cleanText(accumulated.substr(from));
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
  // Trailing line feeds and spaces are trimmed first, so output ending in a newline still yields
  // its last non-empty line. What follows the last remaining line feed is kept, or all of the text
  // if there is none.
  const size_t lineStart = shown.rfind('\n');
  if (lineStart != std::string::npos) shown.erase(0, lineStart + 1);
  // A line over 200 bytes keeps only its end, and utf8CutPoint gives how many bytes stay.
  if (shown.size() > 200) shown.erase(0, shown.size() - utf8CutPoint(shown, 200));
  // The 4096-byte window can begin partway through a multi-byte character, so any invalid UTF-8
  // left in the line is replaced before it is reported.
  return replaceInvalidUtf8(shown);
}

// Progress reports while a run is collected: at most one every 2 s, each with the time run so
// far and the output's last line.
RunOptions withProgress(RunOptions options) {
  // The time of the last report lives in a shared_ptr, so every copy of the progress callback made
  // with options sees and updates the same value. Starting at 0 delays the first report until 2 s
  // have run. Example: calls at 0.5, 1.9, 2.1, 3.0 and 4.2 s report at 2.1 and 4.2 only.
  auto lastReport = std::make_shared<double>(0);
  options.progress = [lastReport](double seconds, const std::string& accumulated) {
    if (seconds - *lastReport < 2) return;
    *lastReport = seconds;
    char elapsed[32];
    // %.0f rounds, so 2.6 s shows as "running 3s".
    std::snprintf(elapsed, sizeof elapsed, "running %.0fs", seconds);
    const std::string line = lastLineOf(accumulated);
    // Before any output line exists, the report is the elapsed time alone.
    reportProgress(seconds, line.empty() ? std::string(elapsed) : std::string(elapsed) + ": " + line);
  };
  return options;
}

// A run refused because another program has the terminal (nothing typed): an error result that
// names the program and carries the screen's text, which session_write and session_key answer.
ToolOutcome refusedRun(SessionClient& session, RunOutcome run, const Json& arguments) {
  // Messages are worded as for the run command. The notes come first, then the refusal, which gets
  // the session_screen hint appended.
  CallMessages messages("run");
  for (const Error& note : run.notes) noteError(messages, note);
  run.error.text += " (session_screen shows it; session_write and session_key reach it)";
  noteError(messages, run.error);
  // Unlike most failures, this one still carries a result object, shaped like any run's.
  return toolFailure(messages.text(), runResult(run, outputShape(arguments), session));
}

// A run's outcome as session_run and session_result give it. A command that ended is a result
// whatever its exit status; one still running is a result with running and its handle; a run
// that gave up (time-out, a shell parked on a continuation prompt) is an error result that
// still carries what the command printed until then.
ToolOutcome runOutcome(SessionClient& session, RunOutcome run, const Json& arguments) {
  CallMessages messages("run");
  for (const Error& note : run.notes) noteError(messages, note);
  noteError(messages, run.error);
  // Exactly four ends yield a result object: ran, running, timed out and parked.
  const bool ran = run.end == RunEnd::kRan, running = run.end == RunEnd::kRunning;
  const bool gaveUp = run.end == RunEnd::kTimedOut || run.end == RunEnd::kParked;
  // Any other end gives a failure that carries the messages alone, with no structured result.
  if (!ran && !running && !gaveUp) return toolFailure(messages.text());
  const Json result = runResult(run, outputShape(arguments), session);
  // A command that ended counts as a success even with a non-zero exit status, and so does one
  // still running; the notes travel in outcome.message.
  if (ran || running) {
    ToolOutcome outcome = toolSuccess(result);
    outcome.message = messages.text();
    return outcome;
  }
  // A timed-out or parked run is a failure that still carries the output collected up to that
  // point.
  return toolFailure(messages.text(), result);
}

// One schema serves session_run and session_result, since both build their results through
// runOutcome.
Json runOutputSchema() {
  Json output = Json::object();
  describeBytes(output, "output",
                "The command's output (so far, when it is still running), as the terminal showed it, or its exact "
                "bytes with raw");
  describeBudget(output);
  output["running"] = schemaProperty("boolean", "Whether the command is still running: it runs on, and "
                                                "session_result with handle collects it");
  output["end"] = Json{{"type", "string"},
                       {"enum", {"ran", "running", "timedOut", "parked", "otherProgram"}},
                       {"description", "How the run ended: ran (the command's end showed: exitStatus is its own), "
                                       "running (it runs on: handle), timedOut, parked (the shell waited on a "
                                       "continuation prompt for more of the command), otherProgram (nothing typed)"}};
  output["handle"] = schemaProperty("string", "While running: what session_result collects the command by");
  output["exitStatus"] = schemaProperty("integer", "Once ended: the command's exit status; when the run gave up (an "
                                                   "error result), 124 for a time-out, 125 for a shell left on "
                                                   "a continuation prompt, 126 when another program has the "
                                                   "terminal (nothing was typed)");
  output["timedOut"] = schemaProperty("boolean", "Whether the time limit (timeout) passed before the command ended");
  output["cursor"] = schemaProperty("integer", "Where to read on after the output seen so far (a cursor for "
                                               "session_read or session_expect); -1 when nothing was typed");
  output["ended"] = schemaProperty("boolean", "The session's shell ended during the run (the command exited it, or "
                                             "it died): the session takes no more commands");
  output["endedReason"] = schemaProperty("string", "With ended: why the shell ended, as session_info tells it");
  output["foreground"] = schemaProperty("string", "While running: the program that has the terminal; with "
                                                  "exitStatus 126: the program other than the shell that has it "
                                                  "(empty when its name is unknown)");
  output["waitingForInput"] = schemaProperty("boolean", "While running: the program that has the terminal waits "
                                                        "reading it (a prompt, a pager): session_write or "
                                                        "session_key answers it (absent where it cannot be told)");
  output["screen"] = schemaProperty("string", "With exitStatus 126: the screen's text as the terminal shows it, a "
                                              "line per row");
  return output;
}

// Shared by session_run and session_result.
const Json kRunAnnotations = {{"readOnlyHint", false}, {"destructiveHint", true}, {"idempotentHint", false},
                              {"openWorldHint", true}};

// ---- session_run

ToolOutcome runTool(const Json& arguments) {
  // With timeout, the run is bounded by it and interrupted when it passes. Without it, keepRunning
  // is set and the limit becomes kRunTypingLimit plus wait, so a command still going after wait is
  // left running with a handle. Example: wait 30 gives a limit of kRunTypingLimit + 30 seconds.
  // When timeout is given, wait is ignored.
  const std::string command = arguments["command"].get<std::string>();
  RunOptions options;
  double limit;
  if (arguments.contains("timeout")) {
    limit = arguments["timeout"].get<double>();
  } else {
    options.keepRunning = true;
    options.waitSeconds = arguments["wait"].get<double>();
    limit = kRunTypingLimit + options.waitSeconds;
  }
  SocketSession session = sessionOf(arguments);
  // The typed callback receives the handle once the command is typed, so the marker reaches
  // standard error before the result does.
  if (forwardedHere())  // for a caller whose link may drop
    options.typed = [](const std::string& handle) { writeToStandardError(runHandleMarker(handle)); };
  // The call's cancel token lets a cancelled call reach runCommand, and withProgress adds the
  // throttled progress reports.
  RunOutcome run = runCommand(session, command, kFramingAuto, limit, &callCancelToken(), withProgress(std::move(options)));
  // A refused run goes to refusedRun, because runOutcome would give that end only its messages and
  // no result.
  if (run.end == RunEnd::kOtherProgram) return refusedRun(session, std::move(run), arguments);
  return runOutcome(session, std::move(run), arguments);
}

}  // namespace

// wait has a default and timeout has none, and runTool chooses its mode by whether timeout is
// present.
Tool runToolRow() {
  return {"session_run",
          "Run a shell command in a session",
          "Type one shell command into the session's shell and return its output and exit status, cut out of the "
          "terminal's output (no prompt, no echo). A command that takes longer than wait seconds runs on: the "
          "result says running, with the output so far and a handle, and session_result collects it later (or "
          "interrupts it). With a progressToken, progress notifications report the output's last line every few "
          "seconds. The shell keeps its state between runs (working directory, variables). For interactive "
          "programs use session_write, session_key and session_expect.",
          {sessionNameArgument(),
           {"command", ArgType::kString, "The shell command line, as typed at the prompt (several lines are fine)",
            true},
           {"wait", ArgType::kNumber,
            "Seconds to wait for the command to end before returning with running: true (it is not interrupted)",
            false, kDefaultRunWait, Json{{"minimum", 0}}},
           {"timeout", ArgType::kNumber,
            "Instead of wait: give up after this many seconds, interrupting the command (an error result)", false,
            nullptr, Json{{"minimum", 0.001}}},
           rawArgument(),
           maxBytesArgument()},
          runOutputSchema(),
          {"output", "running", "end", "cursor", "ended"},
          kRunAnnotations,
          true,  // a cancelled run interrupts its command, leaving the shell at its prompt
          runTool};
}

// ---- session_result

namespace {

// options starts empty and gets only the progress reporter from withProgress; the handle, wait and
// interrupt go straight to collectRun.
ToolOutcome resultTool(const Json& arguments) {
  RunOptions options;
  SocketSession session = sessionOf(arguments);
  RunOutcome run = collectRun(session, arguments["handle"].get<std::string>(), arguments["wait"].get<double>(),
                              arguments["interrupt"].get<bool>(), &callCancelToken(), withProgress(std::move(options)));
  // In this tool's words: handles come from session_run.
  const std::string commandLineHint = "(run --detach prints one)";
  // Only the first occurrence of the command-line phrase is replaced, and an error that does not
  // contain it is left as it is.
  const size_t hint = run.error.text.find(commandLineHint);
  if (hint != std::string::npos)
    run.error.text.replace(hint, commandLineHint.size(), "(session_run gives one, as handle, for a command that runs on)");
  // The same outcome rules as session_run apply, so a command still running comes back as a
  // success with its handle again.
  return runOutcome(session, std::move(run), arguments);
}

}  // namespace

// The last boolean, which session_run sets to true, is false here. wait 0 looks once, and the
// handle must not be empty.
Tool resultToolRow() {
  return {"session_result",
          "Collect a command still running",
          "Wait again for a command that session_run left running, by its handle: its whole output and exit "
          "status once it ends, or running: true with the output so far when it is still going after wait "
          "seconds. With interrupt, it gets an interrupt (Ctrl-C) first. A handle can be collected again as "
          "long as the session keeps the output.",
          {sessionNameArgument(),
           {"handle", ArgType::kString, "The handle session_run returned", true, nullptr, Json{{"minLength", 1}}},
           {"wait", ArgType::kNumber, "Seconds to wait for the end (0: look once)", false, kDefaultRunWait,
            Json{{"minimum", 0}}},
           {"interrupt", ArgType::kBoolean, "Interrupt the command first", false, false},
           rawArgument(),
           maxBytesArgument()},
          runOutputSchema(),
          {"output", "running", "end", "cursor", "ended"},
          kRunAnnotations,
          false,
          resultTool};
}

// ---- session_read

namespace {

// At once, as `read` reads; with settle, as `read --timeout` waits for the output to settle (a
// settle time under 1 ms reads at once, so the result always says where the output ends).
Error readOutput(SessionClient& session, long long cursor, double settle, OutputChunk& all) {
  // settle is converted to whole milliseconds; anything that comes to 0 ms or less is one plain
  // read with no wait.
  if (durationMillis(settle) <= 0) return readChunk(session, cursor, 0, all);
  // chunk is reused for every step. all gathers the data and gap of every step, and its nextCursor
  // starts at the requested cursor.
  OutputChunk chunk;
  all.nextCursor = cursor;
  // Each step reads from the given cursor, waiting up to waitMs, appends the bytes to all and ORs
  // in the gap flag. It then returns how many bytes came and where the next read starts.
  auto readOne = [&](long long from, uint32_t waitMs) {
    SettleStep step;
    step.error = readChunk(session, from, waitMs, chunk);
    all.data += chunk.data;
    all.gap = all.gap || chunk.gap;
    step.bytes = chunk.data.size();
    step.nextCursor = chunk.nextCursor;
    return step;
  };
  return readUntilSettled(session, all.nextCursor, settle, readOne);
}

// On success the result holds the data shaped by raw and maxBytes, the cursor to go on from, the
// gap flag and whether a cut happened.
ToolOutcome readTool(const Json& arguments) {
  OutputChunk chunk;
  SocketSession session = sessionOf(arguments);
  const Error error = readOutput(session, arguments["cursor"].get<long long>(), arguments["settle"].get<double>(), chunk);
  // A failed read returns only its messages, worded as for the read command, with no result
  // object.
  if (!error.ok()) {
    CallMessages messages("read");
    noteError(messages, error);
    return toolFailure(messages.text());
  }
  Json result = Json::object();
  // first is the cursor of the first byte returned. Example: 300 bytes ending at nextCursor 1300
  // start at 1000; with gap set, that can lie past the cursor that was asked for.
  const long long first = chunk.nextCursor - static_cast<long long>(chunk.data.size());
  putOutput(result, "data", chunk.data, first, outputShape(arguments), session);
  result["nextCursor"] = chunk.nextCursor;
  result["gap"] = chunk.gap;
  // truncated is derived from whether putOutput added omittedBytes, so the two always agree.
  result["truncated"] = result.contains("omittedBytes");
  return toolSuccess(result);
}

}  // namespace

// settle defaults to 0 and cursor to -1, so a bare call reads at once everything kept, from the
// oldest byte on. The annotations mark the tool as read-only and not destructive.
Tool readToolRow() {
  Json output = Json::object();
  describeBytes(output, "data", "The output from the cursor on, as the terminal showed it, or its exact bytes with raw");
  describeBudget(output);
  output["nextCursor"] = schemaProperty("integer", "The cursor to read on from next time (past all of it)");
  output["gap"] = schemaProperty("boolean", "Output between the cursor and the first byte returned was no longer kept");
  output["truncated"] = schemaProperty("boolean", "maxBytes was reached: the middle was left out (omittedBytes, "
                                                  "omittedCursor)");
  return {"session_read",
          "Read a session's output",
          "Read the session's output from a byte cursor, without consuming it. Every byte the session ever "
          "printed has a cursor; pass back nextCursor to read on where this read ended.",
          {sessionNameArgument(),
           {"cursor", ArgType::kInteger, "Where to start: a cursor from an earlier call, or -1 for the oldest output kept",
            false, -1, Json{{"minimum", -1}}},
           rawArgument(),
           maxBytesArgument(),
           {"settle", ArgType::kNumber,
            "Wait up to this many seconds for output to come and settle (no new output for 0.3 s), as "
            "`korctl read --timeout` does; 0: what is there now",
            false, 0.0, Json{{"minimum", 0}}}},
          output,
          {"data", "nextCursor", "gap", "truncated"},
          Json{{"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}},
          false,
          readTool};
}

}  // namespace mcp
}  // namespace kor
