// mksh, the MirBSD Korn shell: a POSIX shell without hooks; its frames are typed marker frames.
#include "shells/ShellRow.h"

namespace kor {

namespace {

ShellRow makeRow() {
  ShellRow row;
  row.name = "mksh";
  row.programs = {"mksh", "lksh"};
  row.encoded = posixEncoded;
  row.markerFrame = [](const std::string& cmd, const std::string& token, bool pasted, const std::string& statusRef) {
    return posixMarkerFrame(cmd, token, pasted, statusRef, "", "");
  };
  row.oscFrame = [](const std::string& cmd, const std::string& token, bool pasted) {
    return posixOscFrame(cmd, token, pasted);
  };
  return row;
}

}  // namespace

const ShellRow& mkshRow() {
  static const ShellRow row = makeRow();
  return row;
}

}  // namespace kor
