/*
 * Decides whether a host names this machine and which shell a local session runs, each by trying
 * its sources in order and falling through when one gives nothing.
 */
#include "base/LocalShell.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kor {

bool isLocalHost(const std::string& host, const std::string& ownHostName) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" ||
         (!ownHostName.empty() && host == ownHostName);
}

std::string ownHostName() {
  char name[256] = {0};
  // Passing one byte less than the zeroed buffer keeps the name terminated even when gethostname
  // truncates it without a terminator.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string loginShell(const std::string& asked) {
  if (!asked.empty()) return asked;
  const char* shell = std::getenv("SHELL");
  if (shell && *shell) return shell;
  if (struct passwd* entry = getpwuid(getuid())) {
    if (entry->pw_shell && *entry->pw_shell) return entry->pw_shell;
  }
  return "/bin/sh";
}

}  // namespace kor
