// mksh, the MirBSD Korn shell: a POSIX shell without hooks; its frames are typed marker frames.
#include "shells/ShellRow.h"

namespace kor {

const ShellRow& mkshRow() {
  static const ShellRow row = posixShellRow("mksh", {"mksh", "lksh"});
  return row;
}

}  // namespace kor
