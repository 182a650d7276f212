#pragma once
// The smallest terminal a session takes. Shells die on smaller ones: bash of SIGFPE at one row
// of two columns, zsh of SIGABRT at two columns. A size below is refused alike by the daemon,
// `resize`, the MCP tool and attach; a size above what the daemon holds is taken as the nearest.
#include <string>

namespace kor {

constexpr int kMinTerminalRows = 2;
constexpr int kMinTerminalColumns = 4;
// The largest value a terminal dimension may carry (the system's window size is 16 bits).
constexpr int kMaxTerminalDimension = 65535;

// Why a terminal of rows by columns cannot be taken, or "" when it can.
inline std::string terminalTooSmall(long long rows, long long columns) {
  if (rows >= kMinTerminalRows && columns >= kMinTerminalColumns) return "";
  return std::to_string(rows) + "x" + std::to_string(columns) + " is too small for a terminal (at least " +
         std::to_string(kMinTerminalRows) + " rows and " + std::to_string(kMinTerminalColumns) + " columns)";
}

}  // namespace kor
