#pragma once
// The tools that return a session's output (session_run, session_result, session_read), sized
// and cleaned for a model.
#include "mcp/McpTools.h"

namespace kor {
namespace mcp {

// The output budget of a result when the call names none: 30,000 bytes, the size agent hosts'
// own shell tools return (about 8,000 tokens of a model's context). The largest one a call may
// ask for keeps any result, escaped as JSON and sent twice (text and structured), far below the
// 10 MiB a host's client takes in one message.
constexpr long long kDefaultMaxBytes = 30000;
constexpr long long kLargestMaxBytes = 262144;
// How long session_run waits for its command before it lets it run on (a host commonly gives up
// on a call after 60 s).
constexpr double kDefaultRunWait = 30;
// How long a session_run with a wait may take to get its command typed (its turn after other
// runs, the shell's login and prompt), as long as run's own default limit: the wait counts from
// the typing on, so a wait of 0 still types.
constexpr double kRunTypingLimit = 60;

Tool runToolRow();
Tool resultToolRow();
Tool readToolRow();

}  // namespace mcp
}  // namespace kor
