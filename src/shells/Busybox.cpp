// busybox sh (ash): a POSIX shell without hooks; its line editor takes lines of about 1024 bytes, which every line run types keeps within.
#include "shells/ShellRow.h"

namespace kor {

const ShellRow& busyboxRow() {
  static const ShellRow row = posixShellRow("busybox", {"busybox", "ash"});
  return row;
}

}  // namespace kor
