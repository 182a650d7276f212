#include "client/TerminalSize.h"

#include "base/TerminalInfo.h"

namespace kor {

std::string terminalInfoPayload(int rows, int columns, int pixelWidth, int pixelHeight) {
  TerminalInfo info;
  info.rows = rows;
  info.columns = columns;
  info.pixelWidth = pixelWidth;
  info.pixelHeight = pixelHeight;
  return serializeTerminalInfo(info);
}

}  // namespace kor
