#pragma once
// The Model Context Protocol as `korctl mcp` speaks it: JSON-RPC 2.0 messages, one per line,
// and what the server answers to each. Pure: no I/O, no processes; the server loop
// (McpServer) reads the lines, runs the tool calls and writes what this decides.
#include <set>
#include <string>

#include "mcp/McpTools.h"

namespace kor {
namespace mcp {

// The revisions served, newest first: the current one and the one before it.
extern const char* const kProtocolVersions[2];
// The version a client asked for when it is served, else the newest.
std::string negotiateVersion(const std::string& requested);

enum ErrorCode {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
};

// How deep a message's arrays and objects may nest (MCP's own messages need fewer than ten
// levels; a tool's arguments a few more): deeper values are dropped while parsing, never built,
// and the message is refused.
constexpr int kMaxNesting = 64;
// The longest string id taken (an id is kept while its call runs).
constexpr size_t kMaxIdLength = 256;

struct Incoming {
  enum Kind { kRequest, kNotification, kResponse, kInvalid } kind = kInvalid;
  Json id = nullptr;  // a request's id (a string or an integer)
  std::string method;
  Json params = nullptr;
  Json reply = nullptr;  // for kInvalid: the error response to send
};
// One line of input as a message; malformed lines come back kInvalid with their error.
Incoming parseMessage(const std::string& line);

Json resultResponse(const Json& id, const Json& result);
Json errorResponse(const Json& id, int code, const std::string& message);
// A message as one line of output (a line feed at the end, none inside).
std::string serializeMessage(const Json& message);

// What the conversation has settled so far.
struct Conversation {
  bool initialized = false;
  std::string version;           // the negotiated protocol revision
  std::set<std::string> inFlight;  // the ids of the tool calls still running, as JSON text
};
// A tool call has been answered (or cancelled): its id may be used again.
void callEnded(Conversation& conversation, const Json& id);

// What to do about one message: send reply now, start a tool call, or cancel one.
struct Reaction {
  Json reply = nullptr;
  const Tool* tool = nullptr;  // a tools/call to run (its arguments checked, defaults filled)
  Json arguments = nullptr;
  Json cancelId = nullptr;     // notifications/cancelled: the request to end
};
Reaction react(Conversation& conversation, const Incoming& message);

}  // namespace mcp
}  // namespace kor
