// ksh93, the AT\&T Korn shell: a POSIX shell without hooks; its frames are typed marker frames (its line editor garbles the multibyte text of lines typed after a line with quotes, so the marker word is joined by an empty expansion instead).
#include "shells/ShellRow.h"

namespace kor {

const ShellRow& ksh93Row() {
  static const ShellRow row = posixShellRow("ksh93", {"ksh93", "ksh"});
  return row;
}

}  // namespace kor
