#include "sessions/OpenPlan.h"

#include <unistd.h>

#include "base/ShellQuote.h"
#include "text/SetupEcho.h"

namespace kor {

std::string bareHost(const std::string& host) {
  std::string rest = host;
  size_t at = rest.find('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  size_t colon = rest.find(':');
  if (colon != std::string::npos) rest.erase(colon);
  return rest;
}

// The history-expansion switch stands on a line of its own: where `set` has no such option
// (dash, mksh) its error would otherwise abandon the whole line, and with it the export and the
// KORCTL_EC echo that detection looks for. Each line starts with a space, which keeps it out of
// the history of shells that allow it (bash's ignorespace, zsh's HIST_IGNORE_SPACE).
//
// The status echo must work on every flavour, also where an unset parameter is an error (set -u,
// yash's shipped set-up), or the shell never shows that it has finished the line. The quotes
// read differently: a POSIX shell takes '\' as a backslash, runs the first echo (${status-}
// cannot fail) and takes the rest as one quoted word; fish reads \' inside single quotes as a
// quote, takes the first part as one word and runs the second echo ($status, its exit status).
//
// Before its echo, each part runs the set-up its shell finds in the environment (kor puts it
// there, see shellSetupEnvironment; a remote shell has none) and removes it from there: the line
// stays short enough for every line editor (busybox's takes 1024 bytes).
const std::string kSetupStatusEcho =
    "true '\\'; [ -z \"${BASH_VERSION-}\" ] || eval \"${KORCTL_SETUP_BASH-}\" 2>/dev/null; "
    "[ -z \"${ZSH_VERSION-}\" ] || eval \"${KORCTL_SETUP_ZSH-}\"; unset KORCTL_SETUP_BASH KORCTL_SETUP_ZSH "
    "KORCTL_SETUP_FISH; echo \"KORCTL_EC=${status-}\"; true '; eval $KORCTL_SETUP_FISH; set -e KORCTL_SETUP_BASH; "
    "set -e KORCTL_SETUP_ZSH; set -e KORCTL_SETUP_FISH; echo \"KORCTL_EC=$status\"; true \\'";

namespace {

// The shells' set-up keeps korctl's lines out of the history: bash deletes the set-up lines'
// entries where they were saved (each once the last entry is seen to be it; history -d of a
// negative offset is bash 5's), zsh gets the hook that declines them from now on.
//
// bash, zsh and fish also get prompt marks (OSC 133, tagged as korctl's own), so the daemon
// knows when the shell waits at its prompt and with what status its last command ended: D and
// A before each prompt, C when a command read at that prompt starts. The user's prompt is kept
// as it is: bash's D and A come from a function put first in PROMPT_COMMAND (its status handed
// on to the user's commands; an array stays an array), its C is added to the end of PS0; zsh's
// and fish's come from hook functions and events. A C is written only after a prompt korctl
// marked, so a shell whose prompt hooks are replaced later never looks busy for good.
//
// bash's and zsh's A says "ahead;" when a line typed while the last command ran already waits
// in the terminal: the shell reads it at this prompt, which is therefore not an untouched one.
// The shell asks the terminal itself (bash's read -t 0, zsh's zselect), before its line editor
// can take the line; the daemon, reading the prompt later, might find the line already taken.
const char kBashSetup[] =
    R"sh(case $(history 1) in *KORCTL_SESSION=*) history -d -1;; esac; )sh"
    R"sh(case $(history 1) in *' set +o histexpand 2>/dev/null') history -d -1;; esac; )sh"
    R"sh(__korctl_prompt() { local s=$? a=; read -t 0 && a='ahead;'; )sh"
    R"sh(printf '\e]133;D;%s;korctl\a\e]133;A;%skorctl\a' "$s" "$a"; unset __korctl_c; )sh"
    R"sh(return $s; }; if [[ "$(declare -p PROMPT_COMMAND 2>/dev/null)" == "declare -a"* ]]; then )sh"
    R"sh(PROMPT_COMMAND=(__korctl_prompt "${PROMPT_COMMAND[@]}"); else )sh"
    R"sh(PROMPT_COMMAND="__korctl_prompt${PROMPT_COMMAND:+;$PROMPT_COMMAND}"; fi; )sh"
    R"sh(PS0="${PS0-}"'${__korctl_c-\e]133;C;korctl\a}${__korctl_c:=}')sh";

const char kZshMarks[] =
    R"sh(zmodload zsh/zselect 2>/dev/null; __korctl_precmd() { local s=$? a=; local -a r; )sh"
    R"sh((( $+builtins[zselect] )) && zselect -t 0 -a r -r 0 && a='ahead;'; )sh"
    R"sh(print -n "\e]133;D;$s;korctl\a\e]133;A;${a}korctl\a"; __korctl_c=1; return $s }; )sh"
    R"sh(__korctl_preexec() { [[ -n ${__korctl_c-} ]] && print -n '\e]133;C;korctl\a'; __korctl_c= }; )sh"
    R"sh(typeset -ga precmd_functions preexec_functions; )sh"
    R"sh(precmd_functions=(__korctl_precmd ${precmd_functions:#__korctl_precmd}); )sh"
    R"sh(preexec_functions=(${preexec_functions:#__korctl_preexec} __korctl_preexec))sh";

const char kFishSetup[] =
    R"sh(function __korctl_postexec --on-event fish_postexec; printf '\e]133;D;%s;korctl\a' $status; end; )sh"
    R"sh(function __korctl_prompt --on-event fish_prompt; printf '\e]133;A;korctl\a'; set -g __korctl_c 1; end; )sh"
    R"sh(function __korctl_preexec --on-event fish_preexec; set -q __korctl_c[1]; and printf '\e]133;C;korctl\a'; )sh"
    R"sh(set -e __korctl_c; end)sh";

}  // namespace

std::vector<std::string> shellSetupEnvironment() {
  const std::string prefix = kShellSetupVariablePrefix;
  return {prefix + "BASH=" + kBashSetup, prefix + "ZSH=" + kZshHistoryHook + "; " + kZshMarks,
          prefix + "FISH=" + kFishSetup};
}

std::string setupCommand(const std::string& name, const std::string& userCommand) {
  std::string command = " set +o histexpand 2>/dev/null\n export KORCTL_SESSION='" + quoteForSingleQuotes(name) + "'";
  if (!userCommand.empty()) command += "; " + userCommand;
  return command + "; " + kSetupStatusEcho;
}

OpenPlan planOpen(const std::vector<std::string>& words) {
  OpenPlan plan;
  if (words.size() < 3) return plan;
  plan.hasName = true;
  plan.name = words[2];
  plan.target = plan.name;
  const bool hasHost = words.size() > 3 && (words[3].empty() || words[3][0] != '-');
  plan.hasHost = hasHost;
  if (hasHost) plan.host = words[3];
  std::vector<bool> excluded(words.size(), false);
  std::string userCommand;
  bool agentEnv = false;
  for (size_t i = 3; i < words.size(); ++i) {
    const std::string& word = words[i];
    bool hasNext = i + 1 < words.size();
    if (word == "--ctl-socket" && hasNext) {
      plan.target = words[++i];
    } else if (word.compare(0, 13, "--ctl-socket=") == 0) {
      plan.target = word.substr(13);
    } else if (word == "--name" && hasNext) {
      ++i;
    } else if (word == "--command" && hasNext) {
      userCommand = words[i + 1];
      excluded[i] = excluded[i + 1] = true;
      ++i;
    } else if (word.compare(0, 10, "--command=") == 0) {
      userCommand = word.substr(10);
      excluded[i] = true;
    } else if (word == "--agent-env") {
      agentEnv = excluded[i] = true;
    }
  }
  plan.korArgs = {"--ctl", "--name", plan.name};
  auto addEnvironment = [&plan](const std::vector<std::string>& settings) {
    for (const std::string& setting : settings) plan.korArgs.insert(plan.korArgs.end(), {"--env", setting});
  };
  addEnvironment(shellSetupEnvironment());
  if (agentEnv) addEnvironment(agentEnvironment());
  for (size_t i = 3; i < words.size(); ++i) {
    if ((hasHost && i == 3) || excluded[i]) continue;
    plan.korArgs.push_back(words[i]);
  }
  plan.korArgs.push_back("--command");
  plan.korArgs.push_back(setupCommand(plan.name, userCommand));
  if (hasHost) plan.korArgs.push_back(plan.host);
  return plan;
}

const std::vector<std::string>& agentEnvironment() {
  static const std::vector<std::string> settings = {
      "PAGER=cat",         "GIT_PAGER=cat",           "MANPAGER=cat",          "SYSTEMD_PAGER=cat",
      "NO_COLOR=1",        "PIP_PROGRESS_BAR=off",    "CARGO_TERM_PROGRESS_WHEN=never",
      "NPM_CONFIG_PROGRESS=false", "DEBIAN_FRONTEND=noninteractive",
  };
  return settings;
}

std::string programDirectoryFor(const std::string& argv0, const char* searchPath) {
  std::string directory;
  size_t slash = argv0.rfind('/');
  if (slash != std::string::npos) {
    directory = argv0.substr(0, slash + 1);
  } else if (searchPath && !argv0.empty()) {
    // Started through PATH: the directory the shell found korctl in, as execvp searches it
    // (an empty entry is the current directory).
    std::string path = searchPath;
    for (size_t start = 0;;) {
      size_t end = path.find(':', start);
      std::string entry = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::string dir = entry.empty() ? "./" : entry + "/";
      if (access((dir + argv0).c_str(), X_OK) == 0) {
        directory = dir;
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return directory;
}

std::string korProgramFor(const std::string& argv0, const char* searchPath) {
  const std::string directory = programDirectoryFor(argv0, searchPath);
  if (directory.empty()) return "kor";
  std::string candidate = directory + "kor";
  return access(candidate.c_str(), X_OK) == 0 ? candidate : "kor";
}

}  // namespace kor
