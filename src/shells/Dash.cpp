// dash: the Debian Almquist shell, without a line editor and without hooks. Its prompt is marked
// all the same (PS1 takes parameter and arithmetic expansions, $? among them): the D mark with the
// last status and the A mark, both naming the shell by its process id and the number of the
// prompt (an arithmetic assignment counts them), begin its prompt, so the daemon knows when dash
// waits at its prompt, and a frame cut short by an interrupt is seen to end; marks of earlier
// prompts that a command prints again are told from it. Its frames are typed marker frames (it
// switches no bracketed paste).
#include "shells/ShellRow.h"

namespace kor {

namespace {

const char kHooks[] =
    R"sh(KORCTL_E=$(printf ''); KORCTL_B=$(printf ''); )sh"
    R"sh(PS1="${KORCTL_E}]133;D;\$?;korctl=\$\$.\$((__korctl_n=__korctl_n+1))${KORCTL_B}${KORCTL_E}]133;A;korctl=\$\$.\$__korctl_n${KORCTL_B}${PS1-\$ }"; )sh"
    R"sh(unset KORCTL_E KORCTL_B)sh";

ShellRow makeRow() {
  ShellRow row = posixShellRow("dash", {"dash"});
  row.hooks = kHooks;
  row.marksStart = false;
  row.setupClause = R"sh(eval "${KORCTL_SETUP_DASH-}")sh";
  return row;
}

}  // namespace

const ShellRow& dashRow() {
  static const ShellRow row = makeRow();
  return row;
}

}  // namespace kor
