/*
 * Decides what the server answers to each input line, with no I/O of its own. parseMessage sorts a
 * line into a request, a notification, a response or an invalid message, and an invalid one
 * carries its ready error reply. react then acts by kind, and request() handles ping, initialize,
 * tools/list and tools/call. A Conversation carries state from one message to the next: initialize
 * must come first and fixes the negotiated revision. toolCall records each started call's id in
 * inFlight and callEnded erases it, so an id reused while its call runs is refused. The negotiated
 * revision changes only how bad tool arguments are reported.
 */
#include "mcp/McpProtocol.h"

#include "base/Version.h"

namespace kor {
namespace mcp {

// Order matters here: negotiateVersion falls back to index 0, and argumentErrorsAreToolErrors
// treats only index 1 as the older revision.
const char* const kProtocolVersions[2] = {"2025-11-25", "2025-06-18"};

namespace {

// Under the older revision a tool's arguments that do not fit its schema are a protocol error;
// the current one makes them a tool error, which the model sees and can correct.
bool argumentErrorsAreToolErrors(const std::string& version) { return version != kProtocolVersions[1]; }

// Sent once, in the initialize result, so the client learns how the tools fit together before it
// lists them.
const char* const kInstructions =
    "Each session is a shell kept running in a terminal in the background; it keeps its state "
    "(working directory, variables, running programs) between calls. Start one with session_open, "
    "run a command with session_run (its exact output and exit status), drive interactive "
    "programs with session_write / session_key and wait for their answer with session_expect "
    "(afterInput), look at the output with session_read by byte cursor, end it with session_kill.";

// Only strings and integers pass; a null, fractional, boolean, object or array id fails, and
// parseMessage then answers with a null id.
bool isValidId(const Json& id) { return id.is_string() || id.is_number_integer(); }

// An invalid Incoming carries nothing but its prepared error reply, which react sends unchanged.
Incoming invalid(const Json& id, int code, const std::string& message) {
  Incoming incoming;
  incoming.reply = errorResponse(id, code, message);
  return incoming;
}

Json initializeResult(const std::string& version) {
  return Json{{"protocolVersion", version},
              {"capabilities", {{"tools", {{"listChanged", false}}}}},
              {"serverInfo", {{"name", "korctl"}, {"title", "korctl terminal sessions"}, {"version", kVersion}}},
              {"instructions", kInstructions}};
}

// A Reaction with only a reply set, so no tool starts and nothing is cancelled.
Reaction replyWith(Json reply) {
  Reaction reaction;
  reaction.reply = std::move(reply);
  return reaction;
}

// Checks the call's shape, then its tool, then its arguments. Only a call that passes every check
// gets a tool, its arguments with defaults filled, and its id recorded in inFlight. Bad arguments
// become a protocol error or a failed tool result, depending on the negotiated revision.
Reaction toolCall(Conversation& conversation, const Incoming& message) {
  const Json& params = message.params;
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
    return replyWith(errorResponse(message.id, kInvalidParams, "tools/call needs params.name, a string"));
  // An absent arguments field counts as an empty object, so a tool whose arguments are all
  // optional can be called bare.
  const Json arguments = params.contains("arguments") ? params["arguments"] : Json::object();
  if (!arguments.is_object())
    return replyWith(errorResponse(message.id, kInvalidParams, "tools/call params.arguments must be an object"));
  const std::string name = params["name"].get<std::string>();
  const Tool* tool = findTool(name);
  if (!tool) return replyWith(errorResponse(message.id, kInvalidParams, "Unknown tool: " + name));
  const std::string problem = checkArguments(*tool, arguments);
  if (!problem.empty()) {
    if (!argumentErrorsAreToolErrors(conversation.version))
      return replyWith(errorResponse(message.id, kInvalidParams, name + ": " + problem));
    return replyWith(resultResponse(message.id, toolResult(toolFailure(name + ": " + problem))));
  }
  Reaction reaction;
  reaction.tool = tool;
  reaction.arguments = withDefaults(*tool, arguments);
  // The key is the id's JSON text, so the string id "1" (stored as "\"1\"") and the integer id 1
  // (stored as "1") are distinct entries.
  conversation.inFlight.insert(message.id.dump());
  return reaction;
}

// An id already in flight is refused before the method is even looked at, so a ping that reuses a
// running call's id is refused too. Only ping and initialize work before initialization.
Reaction request(Conversation& conversation, const Incoming& message) {
  const Json& id = message.id;
  if (conversation.inFlight.count(id.dump()))
    return replyWith(errorResponse(id, kInvalidRequest, "request id " + id.dump() + " is in use by a call still running"));
  const std::string& method = message.method;
  if (method == "ping") return replyWith(resultResponse(id, Json::object()));
  if (method == "initialize") {
    // The version settled by the first initialize stays; a second initialize cannot change it.
    if (conversation.initialized) return replyWith(errorResponse(id, kInvalidRequest, "already initialized"));
    const Json& params = message.params;
    if (!params.is_object() || !params.contains("protocolVersion") || !params["protocolVersion"].is_string())
      return replyWith(errorResponse(id, kInvalidParams, "initialize needs params.protocolVersion, a string"));
    // An unsupported requested version is not an error: negotiateVersion answers with the newest
    // revision served.
    conversation.version = negotiateVersion(params["protocolVersion"].get<std::string>());
    conversation.initialized = true;
    return replyWith(resultResponse(id, initializeResult(conversation.version)));
  }
  if (!conversation.initialized)
    return replyWith(errorResponse(id, kInvalidRequest, "not initialized: send initialize first"));
  if (method == "tools/list") {
    Json tools = Json::array();
    // Every tool in toolTable appears, in table order.
    for (const Tool& tool : toolTable()) tools.push_back(toolListing(tool));
    return replyWith(resultResponse(id, Json{{"tools", tools}}));
  }
  if (method == "tools/call") return toolCall(conversation, message);
  // Any other request method, after initialization, gets kMethodNotFound naming it.
  return replyWith(errorResponse(id, kMethodNotFound, "Method not found: " + method));
}

}  // namespace

// Example: a client asking for the older revision gets it echoed back, while one asking for any
// other unknown string gets kProtocolVersions[0].
std::string negotiateVersion(const std::string& requested) {
  for (const char* version : kProtocolVersions)
    if (requested == version) return requested;
  return kProtocolVersions[0];
}

// The checks run in a fixed order: parse failure, batch, non-object, jsonrpc, badly typed id,
// overlong id, nesting depth, then method or response shape. The badly typed id and the overlong
// id are answered with a null id. The jsonrpc and later checks echo the id when it is valid, and
// use null otherwise.
Incoming parseMessage(const std::string& line) {
  // Values nested too deep are dropped as they are parsed (the parser itself keeps its levels on
  // the heap), so no deep value is ever built, copied or destroyed.
  bool tooDeep = false;
  // Returning false for an object or array that starts at depth kMaxNesting (64) or deeper makes
  // the parser discard that value. Every other event, and every shallower start, is kept, and
  // tooDeep remembers that something was dropped.
  const Json::parser_callback_t limitNesting = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
    if (depth < kMaxNesting || (event != Json::parse_event_t::object_start && event != Json::parse_event_t::array_start))
      return true;
    tooDeep = true;
    return false;
  };
  // The third argument turns off exceptions, so malformed text yields a discarded value instead of
  // throwing.
  Json message = Json::parse(line, limitNesting, false);
  if (message.is_discarded()) return invalid(nullptr, kParseError, "Parse error");
  if (message.is_array()) return invalid(nullptr, kInvalidRequest, "Invalid Request: batches are not supported");
  if (!message.is_object()) return invalid(nullptr, kInvalidRequest, "Invalid Request: not an object");
  const bool hasId = message.contains("id");
  // A badly typed id becomes null here, but hasId still records that one was present; the check
  // below turns that into an error.
  const Json id = hasId && isValidId(message["id"]) ? message["id"] : Json(nullptr);
  if (!message.contains("jsonrpc") || message["jsonrpc"] != "2.0")
    return invalid(id, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
  if (hasId && id.is_null()) return invalid(nullptr, kInvalidRequest, "Invalid Request: id must be a string or an integer");
  // This check comes before the depth check, so an overlong id is never echoed back in any reply.
  if (id.is_string() && id.get_ref<const std::string&>().size() > kMaxIdLength)
    return invalid(nullptr, kInvalidRequest, "Invalid Request: id longer than " + std::to_string(kMaxIdLength) + " bytes");
  // Reported only after the id checks, so this reply can carry the message's own valid id.
  if (tooDeep)
    return invalid(id, kInvalidRequest, "Invalid Request: values nested deeper than " + std::to_string(kMaxNesting) + " levels");
  Incoming incoming;
  incoming.id = id;
  // A method makes the message a request when it has an id, otherwise a notification; absent
  // params become null, not an empty object.
  if (message.contains("method")) {
    if (!message["method"].is_string()) return invalid(id, kInvalidRequest, "Invalid Request: method must be a string");
    incoming.method = message["method"].get<std::string>();
    incoming.params = message.contains("params") ? message["params"] : Json(nullptr);
    incoming.kind = hasId ? Incoming::kRequest : Incoming::kNotification;
    return incoming;
  }
  // An id with a result or an error, but no method, is a response to a request sent by the server.
  if (hasId && (message.contains("result") || message.contains("error"))) {
    incoming.kind = Incoming::kResponse;
    return incoming;
  }
  // Anything else, for instance a bare id with neither method nor result, is invalid.
  return invalid(id, kInvalidRequest, "Invalid Request: no method");
}

// Erases by the same JSON-text key that toolCall inserted; an id that is not in flight leaves the
// set unchanged.
void callEnded(Conversation& conversation, const Json& id) { conversation.inFlight.erase(id.dump()); }

Json resultResponse(const Json& id, const Json& result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

Json errorResponse(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::string serializeMessage(const Json& message) {
  return compactJson(message) + "\n";
}

// Responses are ignored. A notification produces at most a cancelId, and only from
// notifications/cancelled with a valid requestId. Requests go through request(). Cancelling does
// not touch inFlight here; callEnded does that.
Reaction react(Conversation& conversation, const Incoming& message) {
  switch (message.kind) {
    case Incoming::kInvalid: return replyWith(message.reply);
    case Incoming::kResponse: return Reaction();  // the server sends no requests of its own
    case Incoming::kNotification: {
      Reaction reaction;
      const Json& params = message.params;
      if (message.method == "notifications/cancelled" && params.is_object() && params.contains("requestId") &&
          isValidId(params["requestId"]))
        reaction.cancelId = params["requestId"];
      return reaction;  // notifications/initialized and any other need nothing
    }
    case Incoming::kRequest: return request(conversation, message);
  }
  // Reached only for a kind outside the enum, and then nothing is done.
  return Reaction();
}

}  // namespace mcp
}  // namespace kor
