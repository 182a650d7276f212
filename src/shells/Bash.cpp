// bash. Its hooks: a function first in PROMPT_COMMAND writes the D and A marks (its status handed
// on to the user's commands; an array stays an array; the status and the DEBUG trap are taken
// before it, as a function sees no DEBUG trap), and PS0 ends with the C mark, written once
// after a prompt korctl marked (a pasted command of several lines shows PS0 before each). The A
// mark says "ahead;" when a line typed while the last command ran already waits in the terminal:
// bash reads it at this prompt, which is therefore not an untouched one; bash asks the terminal
// itself (read -t 0 reads nothing), before readline can take the line. It says "frame;" where
// bash writes around a command of its own accord, a DEBUG trap (a title set before every
// command, the prompt's function included): run then frames its commands (KOR_NO_DEBUG_TRAP
// asks). And it says "oneline;" where the user has a PS0 of their own, which bash shows again
// before each line of a pasted command: run then types a command of several lines encoded, as
// one line. The set-up lines' own history entries are deleted, each once the last entry is seen
// to be it (history -d of a negative offset is bash 5's); the last two entries are taken in one
// subshell.
#include "shells/ShellRow.h"

namespace kor {

namespace {

// Succeeds where bash has no DEBUG trap. Asked without a subshell, which would cost every prompt
// a fork (half a millisecond): `trap -p` fails to write to a closed output only when it has a
// trap to show. Where it stands in an && list, an ERR trap or errexit never sees it fail. (A
// literal, so the hooks stay one literal too.)
#define KOR_NO_DEBUG_TRAP "trap -p DEBUG >&- 2>/dev/null"

const char kHooks[] =
    R"sh(__korctl_h=$(history 2); case ${__korctl_h##*$'\n'} in *KORCTL_SESSION=*) history -d -1; )sh"
    R"sh(__korctl_h=${__korctl_h%$'\n'*};; esac; case $__korctl_h in *' set +o histexpand 2>/dev/null') )sh"
    R"sh(history -d -1;; esac; unset __korctl_h; __korctl_n=0; )sh"
    R"sh(__korctl_prompt() { local s=$__korctl_s a=; read -t 0 && a='ahead;'; __korctl_n=$((__korctl_n+1)); )sh"
    R"sh([[ -z $__korctl_t ]] || a+='frame;'; [[ ${PS0-} == '${__korctl_c-'* ]] || a+='oneline;'; )sh"
    R"sh(printf '\e]133;D;%s;korctl=%s\a\e]133;A;%skorctl=%s\a' "$s" "$$.$__korctl_n" "$a" "$$.$__korctl_n"; )sh"
    R"sh(unset __korctl_c; return $s; }; )sh"
    R"sh(__korctl_pc='__korctl_s=$? __korctl_t=1; )sh" KOR_NO_DEBUG_TRAP R"sh( && __korctl_t=; __korctl_prompt'; )sh"
    R"sh(if [[ "$(declare -p PROMPT_COMMAND 2>/dev/null)" == "declare -a"* ]]; then )sh"
    R"sh(PROMPT_COMMAND=("$__korctl_pc" "${PROMPT_COMMAND[@]}"); else )sh"
    R"sh(PROMPT_COMMAND="$__korctl_pc${PROMPT_COMMAND:+;$PROMPT_COMMAND}"; fi; unset __korctl_pc; )sh"
    R"sh(PS0="${PS0-}"'${__korctl_c-\e]133;C;korctl=$$.$__korctl_n\a}${__korctl_c:=}')sh";

// A frame sets aside bash's DEBUG trap while it runs (one that sets the window title would print
// the frame's own commands; it is put back unless the command set one of its own, asked as the
// prompt's hook asks), and deletes its own history entry once it has seen that the last entry is
// this frame (else $HISTCMD names the user's last command). Where HISTCONTROL keeps lines that
// begin with a space out of the history, as Debian's set-up does, the frame was never saved and
// the subshell that looks is spared.
std::string markerFrame(const std::string& cmd, const std::string& token, bool pasted, const std::string& statusRef) {
  return posixMarkerFrame(cmd, token, pasted, statusRef,
                          " [[ ${HISTCONTROL-} == *ignorespace* || ${HISTCONTROL-} == *ignoreboth* || "
                          "$(history 1) != *KORCTL_D=* ]] || history -d $HISTCMD; KORCTL_D=$(trap -p DEBUG); "
                          "trap - DEBUG;",
                          "; " KOR_NO_DEBUG_TRAP " && eval \"$KORCTL_D\"; unset KORCTL_D");
}

ShellRow makeRow() {
  ShellRow row = posixShellRow("bash", {"bash"});
  row.hooks = kHooks;
  row.setupClause = R"sh([ -z "${BASH_VERSION-}" ] || eval "${KORCTL_SETUP_BASH-}" 2>/dev/null)sh";
  row.markerFrame = markerFrame;
  return row;
}

#undef KOR_NO_DEBUG_TRAP

}  // namespace

const ShellRow& bashRow() {
  static const ShellRow row = makeRow();
  return row;
}

}  // namespace kor
