// yash: a POSIX shell without hooks; its frames are typed marker frames. yash saves each line of
// a typed frame in its history: the frame deletes them, from the newest back to the frame's
// first line (found by the word that opens it; none when histspace kept it out).
#include "shells/ShellRow.h"

namespace kor {

namespace {

std::string markerFrame(const std::string& cmd, const std::string& token, bool pasted, const std::string& statusRef) {
  const std::string first = " : KORCTL_H_" + token;
  const std::string before = first + "; if fc -l \"" + first +
                             "\" >/dev/null 2>&1; then while KORCTL_H=$(fc -ln -1); history -d -1; case $KORCTL_H in *\"" +
                             first.substr(1) + "\"*) false;; esac; do :; done; fi; unset KORCTL_H;";
  return posixMarkerFrame(cmd, token, pasted, statusRef, before, "");
}

ShellRow makeRow() {
  ShellRow row = posixShellRow("yash", {"yash"});
  row.markerFrame = markerFrame;
  return row;
}

}  // namespace

const ShellRow& yashRow() {
  static const ShellRow row = makeRow();
  return row;
}

}  // namespace kor
