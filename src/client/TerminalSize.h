#pragma once
// The payload of a resize request: a serialized TerminalInfo.
#include <string>

namespace kor {

// A serialized TerminalInfo with rows, columns and both pixel sizes set (0 included).
std::string terminalInfoPayload(int rows, int columns, int pixelWidth, int pixelHeight);

}  // namespace kor
