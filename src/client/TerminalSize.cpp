/*
 * Packs rows, columns and both pixel sizes into a TerminalInfo message and returns it serialized
 * through protoToString.
 */
#include "client/TerminalSize.h"

#include "TerminalInfo.pb.h"
#include "base/Headers.h"

namespace kor {

std::string terminalInfoPayload(int rows, int columns, int pixelWidth, int pixelHeight) {
  TerminalInfo info;
  info.set_rows(rows);
  info.set_columns(columns);
  info.set_pixelwidth(pixelWidth);
  info.set_pixelheight(pixelHeight);
  return protoToString(info);
}

}  // namespace kor
