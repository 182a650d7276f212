#pragma once
// The version of korctl and kor: `korctl --version` and `kor --version` say it, and so does the
// MCP server when it introduces itself.

namespace kor {

extern const char* const kVersion;

}  // namespace kor
