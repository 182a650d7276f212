// ksh93, the AT\&T Korn shell: a POSIX shell without hooks; its frames are typed marker frames (its line editor garbles the multibyte text of lines typed after a line with quotes, so the marker word is joined by an empty expansion instead).
#include "shells/ShellRow.h"

namespace kor {

namespace {

ShellRow makeRow() {
  ShellRow row;
  row.name = "ksh93";
  row.programs = {"ksh93", "ksh"};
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

const ShellRow& ksh93Row() {
  static const ShellRow row = makeRow();
  return row;
}

}  // namespace kor
