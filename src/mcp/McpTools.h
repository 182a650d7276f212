#pragma once
// The tools `korctl mcp` offers: each one a row of the tool table with its arguments (from which
// its input schema and the argument check both come), its output schema and the routine that
// runs it, built on the same routines as the commands.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/Cancellation.h"
#include "client/Session.h"
#include "text/JsonBytes.h"

namespace kor {
namespace mcp {

using Json = nlohmann::ordered_json;

enum class ArgType { kString, kInteger, kNumber, kBoolean, kStringList };

struct ToolArgument {
  const char* name;
  ArgType type;
  const char* description;
  bool required = false;
  Json defaultValue = nullptr;  // filled in when the argument is not given; null: none
  Json constraints = Json::object();  // further schema words: minimum, exclusiveMinimum, minLength, minItems, pattern
  // A NUL byte is refused in every string unless the argument is raw input that may hold one.
  bool allowNul = false;
};

// What a tool call came to. A failure (unknown session, bad pattern, time-out) is a result with
// isError, never a protocol error; structured is null when there is nothing to show but the
// message.
struct ToolOutcome {
  bool isError = false;
  Json structured = nullptr;
  // What went wrong, or what the user should know, in the words of the command line: lines
  // "korctl: ..." or "korctl CMD: ...", each ending in a line feed.
  std::string message;
};

struct Tool {
  const char* name;
  const char* title;
  const char* description;
  std::vector<ToolArgument> arguments;
  Json outputProperties;              // the output schema's properties
  std::vector<std::string> outputRequired;
  Json annotations;
  // The call ends on its own when asked to (a run interrupts its command first) rather than
  // being ended from outside.
  bool endsOnCancellation = false;
  ToolOutcome (*call)(const Json& arguments);  // arguments checked, defaults filled in
};

const std::vector<Tool>& toolTable();
// The path korctl was started by: session_open starts the kor beside it, as `open` does.
void setKorctlPath(const std::string& argv0);
// The token a tool call that ends on cancellation is handed (set by SIGTERM in its process).
CancelToken& callCancelToken();
const Tool* findTool(const std::string& name);

// The tool as tools/list shows it: name, title, description, inputSchema, outputSchema,
// annotations.
Json toolListing(const Tool& tool);
// "" when the arguments fit the tool's table, else what is wrong (naming the argument, never
// quoting its value, which may be a secret).
std::string checkArguments(const Tool& tool, const Json& arguments);
// The arguments with the defaults of those not given.
Json withDefaults(const Tool& tool, const Json& arguments);

// A failed call's outcome: isError with message (and structured data, when there is any).
ToolOutcome toolFailure(const std::string& message = "", Json structured = nullptr);

// A failed call's outcome: error as the command (command; "" for korctl itself) would say it.
ToolOutcome commandFailure(const Error& error, const char* command, Json structured = nullptr);

// The pieces every tool row is made of: a success with its structured data (and message: what
// the user should know all the same; the server logs it), the session's name argument and the
// session it names, and an output schema property.
ToolOutcome toolSuccess(Json structured, std::string message = "");
ToolArgument sessionNameArgument();
SocketSession sessionOf(const Json& arguments);
Json schemaProperty(const char* type, const char* description);

// Inside a tool call: tells the client how the call is getting on (when it asked to be told:
// its request carried a progressToken). progress must grow from report to report.
void reportProgress(double progress, const std::string& message);
// Set up by the server in a call's process: where progress reports go (-1: nowhere).
void setProgressFd(int fd);

// A tools/call result: content blocks (the message, then the structured data as JSON text, for
// hosts that read only text), structuredContent when there is any, isError.
Json toolResult(const ToolOutcome& outcome);

// Output bytes go in a result with putBytes and messages on one line with compactJson
// (text/JsonBytes.h). The schema properties that describe putBytes' two keys.
void describeBytes(Json& properties, const std::string& key, const std::string& what);

}  // namespace mcp
}  // namespace kor
