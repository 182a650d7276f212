#pragma once
// MCP tool calls on sessions that live on other hosts: the call is made by the host's korctl
// (a hidden command word, forwarded as every command on such a session is), and its outcome
// comes back whole; a link that drops is a failed call that says so.
#include <string>

#include "mcp/McpTools.h"

namespace kor {
namespace mcp {

// The hidden option of `mcp` under which the host's korctl answers a forwarded tool call.
constexpr const char* kForwardedCallOption = "forwarded-call";

// Makes the call at the session's host when the arguments name a session that lives on one
// (outcome set, true); false for any other call.
bool callOnHost(const Tool& tool, const Json& arguments, ToolOutcome& outcome);

// At the host: makes the tool call (its arguments, JSON, all of standard input) and prints its
// outcome as one line of JSON on standard output. Returns the exit status.
int answerForwardedCall(const std::string& toolName);

}  // namespace mcp
}  // namespace kor
