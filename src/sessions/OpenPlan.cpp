/*
 * Turns the words of `open` into the arguments for kor, and finds the kor program to run. planOpen
 * reads NAME, an optional HOST and the options it needs, then rebuilds kor's argument list around
 * them. localShellRow runs planOpen once just for its host and --shell, so a caller can hand the
 * row it finds to a second planOpen. programDirectoryFor locates korctl's directory from argv0 or
 * a PATH search, and korProgramFor prefers a kor beside it.
 */
#include "sessions/OpenPlan.h"

#include <unistd.h>

#include "base/LocalShell.h"

namespace kor {

// Drops everything up to the first '@' and everything from the next ':', e.g. "me@box:2222" gives
// "box".
std::string bareHost(const std::string& host) {
  std::string rest = host;
  size_t at = rest.find('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  size_t colon = rest.find(':');
  if (colon != std::string::npos) rest.erase(colon);
  return rest;
}

OpenPlan planOpen(const std::vector<std::string>& words, const ShellRow* row) {
  OpenPlan plan;
  // With fewer than three words there is no NAME, and the plan stays empty with hasName false.
  if (words.size() < 3) return plan;
  plan.hasName = true;
  plan.name = words[2];
  plan.target = plan.name;
  // HOST can only be the fourth word, and only when it is not an option, so "open work --shell
  // zsh" has no host.
  const bool hasHost = words.size() > 3 && (words[3].empty() || words[3][0] != '-');
  plan.hasHost = hasHost;
  if (hasHost) plan.host = words[3];
  std::vector<bool> excluded(words.size(), false);
  std::string userCommand;
  bool agentEnv = false;
  // Only --command and --agent-env are kept from kor. --ctl-socket, --name and --shell are read
  // here but still passed through as they stand.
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
      // Both words are dropped because the command reaches kor only inside the set-up line built
      // below.
      excluded[i] = excluded[i + 1] = true;
      ++i;
    } else if (word.compare(0, 10, "--command=") == 0) {
      userCommand = word.substr(10);
      excluded[i] = true;
    } else if (word == "--agent-env") {
      agentEnv = excluded[i] = true;
    } else if (word == "--shell" && hasNext) {
      plan.shell = words[i + 1];
    } else if (word.compare(0, 8, "--shell=") == 0) {
      plan.shell = word.substr(8);
    }
  }
  // For "open work me@box --agent-env -v" the order is: --ctl --name work, the --env pairs, -v,
  // --command LINE, me@box. The agent settings come before the caller's words, and the host always
  // comes last.
  plan.korArgs = {"--ctl", "--name", plan.name};
  auto addEnvironment = [&plan](const std::vector<std::string>& settings) {
    for (const std::string& setting : settings) plan.korArgs.insert(plan.korArgs.end(), {"--env", setting});
  };
  if (agentEnv) addEnvironment(agentEnvironment());
  for (size_t i = 3; i < words.size(); ++i) {
    if ((hasHost && i == 3) || excluded[i]) continue;
    plan.korArgs.push_back(words[i]);
  }
  plan.korArgs.push_back("--command");
  plan.korArgs.push_back(setupLineFor(row ? *row : unknownShellRow(), SetupRequest{plan.name, userCommand}));
  if (hasHost) plan.korArgs.push_back(plan.host);
  return plan;
}

const ShellRow* localShellRow(const std::vector<std::string>& words) {
  // Only host and shell are used here, so the set-up line built without a row does not matter.
  const OpenPlan plan = planOpen(words);
  if (!plan.hasHost || !isLocalHost(plan.host, ownHostName())) return nullptr;
  return shellRowFor(loginShell(plan.shell));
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
    // PATH entries are tried in order. With "/opt/bin::/usr/bin" and argv0 "korctl" it tries
    // /opt/bin/korctl, ./korctl, then /usr/bin/korctl, and the first executable wins.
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
  // Plain "kor" is left for execvp to find through PATH when korctl's directory is unknown or
  // holds no executable kor.
  if (directory.empty()) return "kor";
  std::string candidate = directory + "kor";
  return access(candidate.c_str(), X_OK) == 0 ? candidate : "kor";
}

}  // namespace kor
