// zsh. Its hooks: the precmd function (run before every other precmd hook; the user's own precmd
// goes on after it) writes the D and A marks, so nothing a hook prints lands in the command's
// output; a preexec function last writes the C mark (last, so what other preexec hooks print, a
// window title, a cursor shape, comes before the command's output begins). The A mark says
// "ahead;" as bash's, asked with zselect (its zsh/zselect module; without it the hook says
// nothing), and "frame;" where print_exit_value was set when the hooks were (zsh would report a
// failing command's status inside its output; run then frames it; hooks see the option unset). A zshaddhistory hook declines korctl's own
// lines (the set-up line, frames, probes); it takes effect from the next line on. $status is the
// last exit status.
#include "shells/ShellRow.h"

namespace kor {

namespace {

// Defining it again replaces it; a hook that returns 1 is asked whether to save a line, and the
// line is not saved.
const char kHistoryHook[] =
    "KORCTL_history() { [[ $1 != *KORCTL_(P=|SESSION=|BODY_|OSCPROBE_)* ]] }; typeset -ga zshaddhistory_functions; "
    "zshaddhistory_functions=(${zshaddhistory_functions:#KORCTL_history} KORCTL_history)";

const char kMarks[] =
    R"sh(zmodload zsh/zselect 2>/dev/null; __korctl_n=0; __korctl_f=; [[ -o printexitvalue ]] && __korctl_f='frame;'; )sh"
    R"sh(__korctl_precmd() { local s=$? a=; local -a r; )sh"
    R"sh((( $+builtins[zselect] )) && zselect -t 0 -a r -r 0 && a='ahead;'; a+=$__korctl_f; )sh"
    R"sh(__korctl_n=$((__korctl_n+1)); )sh"
    R"sh(print -n "\e]133;D;$s;korctl=$$.$__korctl_n\a\e]133;A;${a}korctl=$$.$__korctl_n\a"; __korctl_c=1; return $s }; )sh"
    R"sh(__korctl_preexec() { [[ -n ${__korctl_c-} ]] && print -n "\e]133;C;korctl=$$.$__korctl_n\a"; __korctl_c= }; )sh"
    R"sh(typeset -ga precmd_functions preexec_functions; precmd_functions=(${precmd_functions:#__korctl_precmd}); )sh"
    R"sh((( $+functions[precmd] )) && functions -c precmd __korctl_user_precmd; )sh"
    R"sh(precmd() { __korctl_precmd; (( ! $+functions[__korctl_user_precmd] )) || __korctl_user_precmd "$@" }; )sh"
    R"sh(preexec_functions=(${preexec_functions:#__korctl_preexec} __korctl_preexec))sh";

// A frame declines its own history entry (the hook, set again in case the user's set-up replaced
// the list), and sets aside print_exit_value, which would report a failing command, and then the
// `eval` that ran it, again.
std::string markerFrame(const std::string& cmd, const std::string& token, bool pasted, const std::string& statusRef) {
  return posixMarkerFrame(cmd, token, pasted, statusRef,
                          " KORCTL_P=; " + std::string(kHistoryHook) +
                              "; [[ -o printexitvalue ]] && KORCTL_P=1 && unsetopt printexitvalue;",
                          "; [[ -z $KORCTL_P ]] || setopt printexitvalue; unset KORCTL_P");
}

ShellRow makeRow() {
  ShellRow row = posixShellRow("zsh", {"zsh"});
  row.statusVar = true;
  row.hooks = std::string(kHistoryHook) + "; " + kMarks;
  row.setupClause = R"sh([ -z "${ZSH_VERSION-}" ] || eval "${KORCTL_SETUP_ZSH-}")sh";
  row.markerFrame = markerFrame;
  return row;
}

}  // namespace

const ShellRow& zshRow() {
  static const ShellRow row = makeRow();
  return row;
}

}  // namespace kor
