// korctl mcp: serves the sessions as tools for AI agents, over the Model Context Protocol on
// standard input and output.
#include "ctl/CommandTable.h"
#include "mcp/McpServer.h"
#include "mcp/McpTools.h"
#include "mcp/RemoteCalls.h"
#include "sessions/Forward.h"

namespace kor {

namespace {

std::string helpTail() {
  std::string text =
      "  An agent host starts `korctl mcp` and talks to it in JSON-RPC, one message\n"
      "  per line; standard output carries nothing else, log lines go to standard\n"
      "  error. Tool calls run side by side; a cancelled one stops. End of input ends\n"
      "  the server and cancels what still runs.\n"
      "\n"
      "Tools:\n";
  for (const mcp::Tool& tool : mcp::toolTable()) {
    std::string name = tool.name;
    name.resize(std::max<size_t>(name.size() + 1, 16), ' ');
    text += "  " + name + tool.title + "\n";
  }
  return text;
}

// Hidden (a group help does not show): one tool call on a session of this host, made for the
// korctl of another machine, its arguments on standard input.
void addOptions(cxxopts::Options& o) {
  o.add_options("hidden")(mcp::kForwardedCallOption, "", cxxopts::value<std::string>());
}

int execute(const Invocation& call) {
  if (call.args.count(mcp::kForwardedCallOption) && forwardedHere())
    return mcp::answerForwardedCall(call.args[mcp::kForwardedCallOption].as<std::string>());
  return mcp::serve(call.argv[0]);
}

}  // namespace

extern const CommandEntry kMcpCommand = {
    "mcp",
    "Serve the sessions as tools for AI agents (Model Context Protocol on stdio).",
    "serve sessions as tools to an AI agent (MCP over stdio)",
    "",
    Arguments::kNoSession,
    addOptions,
    execute,
    helpTail,
};

}  // namespace kor
