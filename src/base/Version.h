#pragma once
// korctl's version: `korctl --version` says it, and so does the MCP server when it introduces
// itself.

namespace kor {

extern const char* const kVersion;

}  // namespace kor
