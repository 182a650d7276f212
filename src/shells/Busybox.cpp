// busybox sh (ash): a POSIX shell without hooks; its line editor takes lines of about 1024 bytes, which every line run types keeps within.
#include "shells/ShellRow.h"

namespace kor {

namespace {

ShellRow makeRow() {
  ShellRow row;
  row.name = "busybox";
  row.programs = {"busybox", "ash"};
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

const ShellRow& busyboxRow() {
  static const ShellRow row = makeRow();
  return row;
}

}  // namespace kor
