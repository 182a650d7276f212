/*
 * Reads the status map's `login` field to tell whether a session still logs in, and to build the
 * line telling the user what that login waits for.
 */
#include "client/Login.h"

namespace kor {

namespace {

// An absent key yields "", which matches none of the states tested below, so a daemon that reports
// no logins counts as logged in.
std::string field(const StatusMap& status, const char* key) {
  auto found = status.find(key);
  return found == status.end() ? "" : found->second;
}

}  // namespace

bool atLoginPrompt(const StatusMap& status) { return field(status, "login") == "prompt"; }

bool loginPending(const StatusMap& status) {
  const std::string login = field(status, "login");
  return login == "prompt" || login == "connecting";
}

std::string loginWaitText(const std::string& name, const StatusMap& status) {
  const std::string login = field(status, "login");
  if (login == "prompt")
    return "session '" + name + "' waits at a login prompt: " + field(status, "loginPrompt") +
           " (answer it with `korctl writeln " + name + " ANSWER`, or `korctl writeln " + name +
           " --secret` for a password)";
  if (login == "connecting") return "session '" + name + "' is still logging in (`korctl read " + name + "` shows it)";
  return "";
}

}  // namespace kor
