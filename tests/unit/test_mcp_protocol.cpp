// The protocol side of `korctl mcp`: what each incoming line is and what the server answers.
#include <gtest/gtest.h>

#include <string>

#include "mcp/McpProtocol.h"

using namespace kor::mcp;
using kor::putBytes;

namespace {

// request builds one JSON-RPC 2.0 request line; the id is inserted as raw JSON, so "1" gives a
// numeric id and "\"x\"" a string one.
std::string request(const std::string& id, const std::string& method, const std::string& params = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

// answer passes a line through parseMessage and then react, the two steps every incoming line goes
// through.
Reaction answer(Conversation& conversation, const std::string& line) {
  return react(conversation, parseMessage(line));
}

// initialized returns a conversation that has completed initialize with the given revision, ready
// for the requests each test sends next.
Conversation initialized(const std::string& version = "2025-11-25") {
  Conversation conversation;
  answer(conversation, request("0", "initialize", R"({"protocolVersion":")" + version + R"(","capabilities":{}})"));
  return conversation;
}

int errorCode(const Reaction& reaction) { return reaction.reply["error"]["code"].get<int>(); }

}  // namespace

// Only a line that is not JSON gets a parse error. A batch, a bare value, a wrong or missing
// jsonrpc, a null or fractional id, and a non-string or missing method are invalid requests. The
// reply repeats the id only when it is a string or an integer.
TEST(McpProtocol, MalformedLinesGetTheirJsonRpcErrors) {
  struct Case {
    std::string line;
    int code;
    Json id;
  };
  const Case cases[] = {
      {"{not json", kParseError, nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest, nullptr},  // a batch
      {"42", kInvalidRequest, nullptr},
      {R"({"id":7,"method":"ping"})", kInvalidRequest, 7},                  // no jsonrpc
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", kInvalidRequest, "a"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", kInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":3,"method":5})", kInvalidRequest, 3},
      {R"({"jsonrpc":"2.0","id":3})", kInvalidRequest, 3},
  };
  for (const Case& c : cases) {
    const Incoming incoming = parseMessage(c.line);
    ASSERT_EQ(incoming.kind, Incoming::kInvalid) << c.line;
    EXPECT_EQ(incoming.reply["error"]["code"], c.code) << c.line;
    EXPECT_EQ(incoming.reply["id"], c.id) << c.line;
    EXPECT_EQ(incoming.reply["jsonrpc"], "2.0");
  }
  // The kind follows from the shape: a method without an id is a notification, and an id with a
  // result is a response.
  EXPECT_EQ(parseMessage(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").kind, Incoming::kNotification);
  EXPECT_EQ(parseMessage(R"({"jsonrpc":"2.0","id":"x","result":{}})").kind, Incoming::kResponse);
  EXPECT_EQ(parseMessage(request("\"x\"", "ping")).kind, Incoming::kRequest);
}

// Each pair is the revision asked for and the one granted: 2025-11-25 and 2025-06-18 come back as
// asked, while 2024-11-05 and 1999-01-01 both get 2025-11-25, which the conversation also keeps.
TEST(McpProtocol, InitializeNegotiatesTheVersionOnce) {
  for (const auto& asked : {std::make_pair("2025-11-25", "2025-11-25"), std::make_pair("2025-06-18", "2025-06-18"),
                            std::make_pair("2024-11-05", "2025-11-25"), std::make_pair("1999-01-01", "2025-11-25")}) {
    Conversation conversation;
    const Reaction reaction =
        answer(conversation, request("1", "initialize", std::string(R"({"protocolVersion":")") + asked.first + "\"}"));
    EXPECT_EQ(reaction.reply["result"]["protocolVersion"], asked.second);
    EXPECT_TRUE(reaction.reply["result"]["capabilities"].contains("tools"));
    EXPECT_EQ(conversation.version, asked.second);
  }
  Conversation conversation;
  // An initialize without protocolVersion fails with invalid params and leaves tools/list refused.
  // Ping is answered either way, and after a successful initialize a second one is an invalid
  // request.
  EXPECT_EQ(errorCode(answer(conversation, request("1", "initialize", "{}"))), kInvalidParams);
  EXPECT_EQ(errorCode(answer(conversation, request("2", "tools/list"))), kInvalidRequest);  // not yet
  EXPECT_TRUE(answer(conversation, request("3", "ping")).reply["result"].is_object());    // ping always
  answer(conversation, request("4", "initialize", R"({"protocolVersion":"2025-11-25"})"));
  EXPECT_EQ(errorCode(answer(conversation, request("5", "initialize", R"({"protocolVersion":"2025-11-25"})"))),
            kInvalidRequest);
}

TEST(McpProtocol, RequestsAfterInitialize) {
  Conversation conversation = initialized();
  // tools/list answers with one entry per row of toolTable; a method that is not served, such as
  // resources/list, gets method not found.
  EXPECT_EQ(answer(conversation, request("1", "tools/list")).reply["result"]["tools"].size(), toolTable().size());
  EXPECT_EQ(errorCode(answer(conversation, request("2", "resources/list"))), kMethodNotFound);
  // Only the ids of calls still running are kept: such an id is refused until its call has
  // ended; an answered id may come again; 2 and "2" differ.
  EXPECT_TRUE(answer(conversation, request("1", "ping")).reply.contains("result"));
  // A checked tools/call hands back the tool to run and keeps id 2 as in flight; a ping that
  // reuses that id is refused, but the error still carries id 2.
  ASSERT_NE(answer(conversation, request("2", "tools/call", R"({"name":"session_list"})")).tool, nullptr);
  EXPECT_EQ(errorCode(answer(conversation, request("2", "ping"))), kInvalidRequest);
  EXPECT_EQ(answer(conversation, request("2", "ping")).reply["id"], 2);
  EXPECT_TRUE(answer(conversation, request("\"2\"", "ping")).reply.contains("result"));
  // The pings added nothing to inFlight: its one entry is the running call, and callEnded frees
  // that id.
  EXPECT_EQ(conversation.inFlight.size(), 1u);
  callEnded(conversation, 2);
  EXPECT_TRUE(conversation.inFlight.empty());
  EXPECT_TRUE(answer(conversation, request("2", "ping")).reply.contains("result"));
  // Notifications and responses get no answer.
  EXPECT_TRUE(answer(conversation, R"({"jsonrpc":"2.0","method":"notifications/initialized"})").reply.is_null());
  EXPECT_TRUE(answer(conversation, R"({"jsonrpc":"2.0","id":9,"result":{}})").reply.is_null());
  // A cancellation gets no reply; its requestId comes back in cancelId for the caller to act on.
  const Reaction cancel = answer(
      conversation, R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"r1","reason":"x"}})");
  EXPECT_TRUE(cancel.reply.is_null());
  EXPECT_EQ(cancel.cancelId, "r1");
}

TEST(McpProtocol, ToolCallsAreCheckedBeforeTheyRun) {
  Conversation conversation = initialized();
  // A call that passes its checks gets no reply here, since it still has to run, and its arguments
  // come back with each missing default filled in.
  const Reaction call = answer(conversation, request("1", "tools/call", R"({"name":"session_read","arguments":{"name":"s"}})"));
  ASSERT_NE(call.tool, nullptr);
  EXPECT_TRUE(call.reply.is_null());
  EXPECT_EQ(call.arguments["cursor"], -1);  // the defaults filled in
  EXPECT_EQ(call.arguments["raw"], false);
  EXPECT_EQ(call.arguments["maxBytes"], 30000);

  // A missing tool name, an unknown tool, or arguments that are not an object are protocol errors
  // rather than tool errors.
  EXPECT_EQ(errorCode(answer(conversation, request("2", "tools/call", R"({"arguments":{}})"))), kInvalidParams);
  EXPECT_EQ(errorCode(answer(conversation, request("3", "tools/call", R"({"name":"nope"})"))), kInvalidParams);
  EXPECT_EQ(errorCode(answer(conversation, request("4", "tools/call", R"({"name":"session_read","arguments":[1]})"))),
            kInvalidParams);
  // Arguments that do not fit: a tool error the model can read, under the current revision...
  const Reaction missing = answer(conversation, request("5", "tools/call", R"({"name":"session_read","arguments":{}})"));
  EXPECT_EQ(missing.tool, nullptr);
  EXPECT_EQ(missing.reply["result"]["isError"], true);
  EXPECT_EQ(missing.reply["result"]["content"][0]["text"], "session_read: missing argument 'name'");
  // ... and a protocol error under the one before it.
  Conversation older = initialized("2025-06-18");
  EXPECT_EQ(errorCode(answer(older, request("5", "tools/call", R"({"name":"session_read","arguments":{}})"))),
            kInvalidParams);
}

TEST(McpTools, ArgumentsAreCheckedAgainstTheTable) {
  // checkArguments returns an empty string when all is well and the text of the problem otherwise;
  // 5.0 counts as an integer but 1.5 does not, and the unknown-argument text lists every argument
  // the tool takes.
  const Tool& expect = *findTool("session_expect");
  struct Case {
    std::string arguments;
    std::string problem;
  };
  const Case cases[] = {
      {R"({"name":"s","pattern":"x"})", ""},
      {R"({"name":"s","pattern":"x","cursor":5.0,"timeout":0.5})", ""},
      {R"({"name":"s"})", "missing argument 'pattern'"},
      {R"({"name":"s","pattern":"x","extra":1})", "unknown argument 'extra' (session_expect takes: name, pattern, exact, cursor, fromStart, afterInput, timeout)"},
      {R"({"name":7,"pattern":"x"})", "argument 'name' must be a string"},
      {R"({"name":"","pattern":"x"})", "argument 'name' must not be empty"},
      {R"({"name":"s","pattern":"x","cursor":1.5})", "argument 'cursor' must be an integer"},
      {R"({"name":"s","pattern":"x","cursor":"5"})", "argument 'cursor' must be an integer"},
      {R"({"name":"s","pattern":"x","exact":"yes"})", "argument 'exact' must be true or false"},
      {R"({"name":"s","pattern":"x","timeout":0})", "argument 'timeout' must be greater than 0"},
      {R"({"name":"s","pattern":"x","cursor":-2})", "argument 'cursor' must be at least 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(checkArguments(expect, Json::parse(c.arguments)), c.problem) << c.arguments;
  EXPECT_EQ(checkArguments(*findTool("session_key"), Json::parse(R"({"name":"s","keys":["up",3]})")),
            "argument 'keys' must be a list of strings");
  EXPECT_EQ(checkArguments(*findTool("session_key"), Json::parse(R"({"name":"s","keys":[]})")),
            "argument 'keys' needs at least 1 item(s)");
  // withDefaults stores the integer-valued 5.0 as the integer 5.
  EXPECT_EQ(withDefaults(expect, Json::parse(R"({"name":"s","pattern":"x","cursor":5.0})"))["cursor"].dump(), "5");
}

// What a host relies on: each listing's schemas describe what the call takes and gives.
TEST(McpTools, ListingsCarrySchemasThatMatchTheTable) {
  // For every tool, the listing's input schema is a closed object with one property per table
  // argument, and its output schema names each key in outputRequired.
  for (const Tool& tool : toolTable()) {
    const Json listing = toolListing(tool);
    EXPECT_EQ(listing["inputSchema"]["type"], "object");
    EXPECT_EQ(listing["inputSchema"]["additionalProperties"], false);
    EXPECT_EQ(listing["inputSchema"]["properties"].size(), tool.arguments.size()) << tool.name;
    for (const std::string& key : tool.outputRequired)
      EXPECT_TRUE(listing["outputSchema"]["properties"].contains(key)) << tool.name << " " << key;
    // The required arguments alone, with the defaults filled in, pass the tool's own check.
    Json arguments = Json::object();
    for (const ToolArgument& argument : tool.arguments) {
      if (!argument.required) continue;
      // The sample is picked by the type's enum value, so this array must follow that enum's
      // order: string, integer, number, boolean, list of strings.
      const Json sample[] = {"x", 1, 1.5, false, Json::array({"up"})};
      arguments[argument.name] = sample[static_cast<int>(argument.type)];
      // A declared minimum replaces the sample, so bounded arguments also pass.
      if (argument.constraints.contains("minimum")) arguments[argument.name] = argument.constraints["minimum"];
    }
    EXPECT_EQ(checkArguments(tool, withDefaults(tool, arguments)), "") << tool.name;
  }
}

TEST(McpTools, ResultsCarryTheDataAsStructuredContentAndAsText) {
  // A success carries its data twice: as structuredContent and as one text block whose text parses
  // back to the same JSON.
  ToolOutcome done;
  done.structured = Json{{"a", 1}};
  done.message = "korctl: a log line\n";
  const Json ok = toolResult(done);
  EXPECT_EQ(ok["isError"], false);
  EXPECT_EQ(ok["structuredContent"], done.structured);
  ASSERT_EQ(ok["content"].size(), 1u);
  EXPECT_EQ(Json::parse(ok["content"][0]["text"].get<std::string>()), done.structured);

  // A failure gets two text blocks, the first holding the message without its final line feed;
  // with null data, no structuredContent key is written.
  ToolOutcome failed;
  failed.isError = true;
  failed.structured = Json{{"matched", false}};
  failed.message = "korctl: timed out waiting for /x/\n";
  const Json error = toolResult(failed);
  EXPECT_EQ(error["isError"], true);
  ASSERT_EQ(error["content"].size(), 2u);
  EXPECT_EQ(error["content"][0]["text"], "korctl: timed out waiting for /x/");
  EXPECT_FALSE(toolResult(ToolOutcome{true, nullptr, ""}).contains("structuredContent"));

  // putBytes stores valid UTF-8 as it is; for "a\xFF" the text gets U+FFFD in place of the bad
  // byte, and the exact bytes go to dataBase64 as Yf8=.
  Json bytes = Json::object();
  putBytes(bytes, "data", "ok");
  EXPECT_EQ(bytes, (Json{{"data", "ok"}}));
  putBytes(bytes, "data", "a\xFF");
  EXPECT_EQ(bytes, (Json{{"data", "a\xEF\xBF\xBD"}, {"dataBase64", "Yf8="}}));
}

// Hostile messages: nesting far past the limit is refused without building it (100,000 levels
// crashed the server once), and long ids are refused rather than kept.
TEST(McpProtocol, DeepNestingAndLongIdsAreRefused) {
  Conversation conversation = initialized();
  // 100,000 nested arrays are refused as an invalid request that keeps id 5 and says the message
  // is nested deeper than allowed.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Incoming nested = parseMessage(request("5", "ping", deep));
  ASSERT_EQ(nested.kind, Incoming::kInvalid);
  EXPECT_EQ(nested.reply["id"], 5);
  EXPECT_EQ(nested.reply["error"]["code"], kInvalidRequest);
  EXPECT_NE(nested.reply["error"]["message"].get<std::string>().find("nested deeper"), std::string::npos);
  // 5,000 nested objects are refused the same way.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += R"({"a":)";
    return s + "1" + std::string(5000, '}');
  }();
  EXPECT_EQ(parseMessage(request("6", "ping", objects)).kind, Incoming::kInvalid);
  // Within the limit all is kept.
  const std::string fine = std::string(kMaxNesting - 2, '[') + std::string(kMaxNesting - 2, ']');
  EXPECT_EQ(parseMessage(request("7", "ping", fine)).kind, Incoming::kRequest);

  // An id one character longer than kMaxIdLength is refused and not repeated in the error, whose
  // id is null; an id of exactly kMaxIdLength is accepted.
  const Incoming longId = parseMessage(request("\"" + std::string(kMaxIdLength + 1, 'x') + "\"", "ping"));
  ASSERT_EQ(longId.kind, Incoming::kInvalid);
  EXPECT_TRUE(longId.reply["id"].is_null());
  EXPECT_EQ(parseMessage(request("\"" + std::string(kMaxIdLength, 'x') + "\"", "ping")).kind, Incoming::kRequest);
}
