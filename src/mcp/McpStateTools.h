#pragma once
// The tools that show and shape the session's terminal rather than type into it: session_info
// (the status record), session_wait (quiet, or the shell back at its prompt) and session_resize.
#include "mcp/McpTools.h"

namespace kor {
namespace mcp {

Tool infoToolRow();
Tool waitToolRow();
Tool resizeToolRow();

}  // namespace mcp
}  // namespace kor
