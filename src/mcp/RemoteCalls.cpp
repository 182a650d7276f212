// Tool calls forwarded to a session's host and answered there.
#include "mcp/RemoteCalls.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "base/StdoutWriter.h"
#include "client/Session.h"
#include "sessions/Forward.h"

namespace kor {
namespace mcp {

namespace {

// The outcome as the call's process hands it to the server, and back.
Json envelopeOf(const ToolOutcome& outcome) {
  // The three fields callOnHost reads back; a missing isError is read there as a failure.
  return Json{{"isError", outcome.isError}, {"structured", outcome.structured}, {"message", outcome.message}};
}

}  // namespace

// Returns false, so the caller makes the call itself, for session_open and whenever the arguments
// lack a string name or no remote record loads for that name. Otherwise it runs `mcp
// --forwarded-call TOOL` at the record's host, which answerForwardedCall serves, collects that
// korctl's standard output and error, and always returns true with outcome set.
bool callOnHost(const Tool& tool, const Json& arguments, ToolOutcome& outcome) {
  RemoteRecord remote;
  if (std::string(tool.name) == "session_open" || !arguments.is_object() || !arguments.contains("name") ||
      !arguments["name"].is_string() || !loadRemoteRecord(arguments["name"].get<std::string>(), remote))
    return false;
  std::string output, errors;
  // The arguments travel on the transport's standard input: a secret to type is never in an
  // argument vector, here or at the host.
  ForwardInput input;
  input.mode = RemoteStdin::kPass;
  input.hasBytes = true;
  input.bytes = compactJson(arguments);
  const ForwardOutcome forwarded = forwardToHost(
      remote, {"mcp", std::string("--") + kForwardedCallOption, tool.name}, input,
      [&output](const std::string& bytes) {
        output += bytes;
        return true;
      },
      [&errors](const std::string& text) { errors += text; });
  // Parsed without exceptions: empty, cut or non-JSON output gives a value that is not an object,
  // so the call takes the failure path below.
  const Json envelope = Json::parse(output, nullptr, false);
  if (forwarded.kind == ForwardOutcome::kEnded && forwarded.status == 0 && envelope.is_object()) {
    outcome.isError = envelope.value("isError", true);
    outcome.structured = envelope.value("structured", Json(nullptr));
    outcome.message = envelope.value("message", std::string());
    // A kill the host reports as done also drops the local remote record, so later calls naming
    // the session are no longer forwarded.
    if (std::string(tool.name) == "session_kill" && !outcome.isError) removeRemoteRecord(remote.name);
    return true;
  }
  // The host's standard error comes first, then one korctl line: the exit status when the
  // transport ended, else the link problem.
  std::string message = errors;
  if (forwarded.kind == ForwardOutcome::kEnded) {
    message += "korctl: the korctl on " + remote.host + " gave no result for " + tool.name + " (exit status " +
               std::to_string(forwarded.status) + ")\n";
  } else {
    message += "korctl: " + linkProblemText(remote, forwarded);
    if (!forwarded.handle.empty())
      message += "; its command goes on: session_result with handle " + forwarded.handle + " collects it";
    message += "\n";
  }
  Json structured = nullptr;
  // The forward's handle goes into structured data as well as the message, so a client can pass it
  // to session_result.
  if (!forwarded.handle.empty()) structured = Json{{"handle", forwarded.handle}};
  outcome = toolFailure(message, structured);
  return true;
}

int answerForwardedCall(const std::string& toolName) {
  const Tool* tool = findTool(toolName);
  std::string argumentsText;
  char buffer[65536];
  for (ssize_t n; (n = read(0, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // a cut input does not parse
    argumentsText.append(buffer, static_cast<size_t>(n));
  }
  const Json arguments = Json::parse(argumentsText, nullptr, false);
  // Exit status 2 for an unknown tool or arguments that are not a JSON object; nothing is written
  // to standard output then.
  if (!tool || !arguments.is_object()) {
    std::fprintf(stderr, "korctl: no tool call %s with those arguments\n", toolName.c_str());
    return 2;
  }
  setInputSource("mcp " + toolName);
  ToolOutcome outcome;
  // The host checks the arguments against its own table before filling defaults and calling.
  const std::string problem = checkArguments(*tool, arguments);
  if (!problem.empty()) {
    outcome = toolFailure("korctl mcp: " + problem + "\n");
  } else {
    try {
      outcome = tool->call(withDefaults(*tool, arguments));
    } catch (const std::exception& error) {
      outcome = toolFailure(std::string("korctl mcp: ") + error.what());
    }
  }
  // The envelope line is what callOnHost parses; status 1 when it could not be written.
  return writeStdout(compactJson(envelopeOf(outcome)) + "\n") ? 0 : 1;
}

}  // namespace mcp
}  // namespace kor
