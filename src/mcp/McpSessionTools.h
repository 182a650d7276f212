#pragma once
// The tools of a session's life: session_open, session_list, session_history and session_kill.
#include "mcp/McpTools.h"

namespace kor {
namespace mcp {

Tool openToolRow();
Tool listToolRow();
Tool historyToolRow();
Tool killToolRow();

}  // namespace mcp
}  // namespace kor
