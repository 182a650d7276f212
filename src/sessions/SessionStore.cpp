/*
 * Reads, lists, writes, touches and deletes saved-session files, each a key=value text in the
 * sessions directory named after its session. Every entry point first checks the name with
 * isValidSessionName. The session_storage layer then checks the parent and sessions directories
 * before any file is opened. formatSessionText and parseSessionText convert between SessionInfo
 * and that text. listSessions walks the directory and runs loadSession on each entry, so every
 * file gets the same checks, then sorts the result by name. saveSession writes to a random
 * dot-prefixed temporary name and lets the storage layer publish it under the session's name.
 */
#include "sessions/SessionStore.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/Logging.h"
#include "base/Paths.h"
#include "sessions/SessionStoreUnix.h"

namespace kor {
namespace {

std::string sessionPath(const std::string& name) { return sessionsDir() + "/" + name; }

// Only carriage returns and line feeds are refused: either would end the field's line early and
// let the rest of the value read back as a key of its own.
bool isPrintableField(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }

std::string temporaryName(const std::string& name) {
  static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // sodium_init must have succeeded before randombytes_uniform is used; a repeated call after
  // success returns 1, which passes this test.
  if (sodium_init() < 0) throw std::runtime_error("Could not initialise the random number generator");
  std::string suffix(8, '0');
  // Each of the eight characters is drawn uniformly from the 62 of alphabet, so session work gets
  // a name like .work.x7Qa09Lm; the writer opens it with O_EXCL, so a clash fails instead of
  // overwriting.
  for (char& c : suffix) c = alphabet[randombytes_uniform(62)];
  return "." + name + "." + suffix;
}

}  // namespace

// Values are written unescaped; saveSession refuses line breaks in them before calling this, so
// each field stays on one line.
std::string formatSessionText(const SessionInfo& info) {
  return "version=1\nname=" + info.name + "\nhost=" + info.host + "\nport=" + std::to_string(info.port) +
         "\nid=" + info.id + "\npasskey=" + info.passkey + "\nsavedat=" + std::to_string(info.savedat) +
         "\ntitle=" + info.title + "\n";
}

std::optional<SessionInfo> parseSessionText(const std::string& text, const std::string& name) {
  SessionInfo info;
  bool versionOk = false, portSeen = false, savedSeen = false;
  size_t start = 0;
  // A final line without a newline is still read, because end falls back to text.size().
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    size_t eq = line.find('=');
    // A line without '=' or with an empty key rejects the whole file; a value may itself contain
    // '=' since only the first one splits.
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    // Unknown keys are ignored and a repeated key keeps its last value, so the last version line
    // decides.
    if (key == "version") {
      versionOk = value == "1";
    } else if (key == "name") {
      info.name = value;
    } else if (key == "host") {
      info.host = value;
    } else if (key == "id") {
      info.id = value;
    } else if (key == "passkey") {
      info.passkey = value;
    } else if (key == "title") {
      info.title = value;
    } else if (key == "port") {
      // Raises std::invalid_argument or std::out_of_range for text that is not a number;
      // loadSession catches these.
      info.port = std::stoi(value, nullptr, 10);
      portSeen = true;
    } else if (key == "savedat") {
      info.savedat = std::stoll(value, nullptr, 10);
      savedSeen = true;
    }
  }
  // version, port and savedat must all appear; title may be absent and then stays empty.
  if (!versionOk || !portSeen || !savedSeen) return std::nullopt;
  // The name field must match the file's name: text holding name=a loaded as b is rejected.
  if (info.name != name || info.host.empty() || info.id.empty() || info.passkey.empty()) return std::nullopt;
  if (info.port < 1 || info.port > 65535) return std::nullopt;
  return info;
}

std::optional<SessionInfo> loadSession(const std::string& name) {
  if (!isValidSessionName(name)) return std::nullopt;
  try {
    const std::string path = sessionPath(name);
    // allowMissing lets a user with no sessions directory get nothing instead of a warning;
    // readSessionFile likewise gives nothing for a missing file.
    session_storage::checkSessionDirectories(sessionsDir(), true);
    int64_t modified = 0;
    std::optional<std::string> text = session_storage::readSessionFile(path, name, &modified);
    if (!text) return std::nullopt;
    std::optional<SessionInfo> info = parseSessionText(*text, name);
    // lastUsed is the file's modification time, which touchSession sets to now.
    if (info) info->lastUsed = modified;
    return info;
  } catch (const std::exception& error) {
    LOG(WARNING) << "Could not load session '" << name << "': " << error.what();
    return std::nullopt;
  }
}

std::vector<SessionInfo> listSessions() {
  std::string dir;
  try {
    dir = sessionsDir();
    session_storage::checkSessionDirectories(dir, true);
  } catch (const std::exception& error) {
    LOG(WARNING) << "Could not list sessions: " << error.what();
    return {};
  }
  struct stat st;
  // The directory check passes a missing directory, so its absence is detected here.
  if (stat(dir.c_str(), &st) != 0) {
    // No sessions directory yet (a new user): no saved sessions, nothing to warn about.
    if (errno != ENOENT) LOG(WARNING) << "Could not list sessions: " << std::strerror(errno);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return {};

  std::vector<SessionInfo> sessions;
  std::error_code ec;
  // An iteration error ends the loop with what was gathered so far; entries come in no set order,
  // hence the sort below.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // The writer's temporary files begin with a dot, so they never pass the name rule.
    if (!isValidSessionName(file)) continue;
    // loadSession checks the directories again for every file.
    if (std::optional<SessionInfo> info = loadSession(file))
      sessions.push_back(std::move(*info));
    else
      LOG(WARNING) << "Skipping unreadable or corrupt session file: " << file;
  }
  std::sort(sessions.begin(), sessions.end(),
            [](const SessionInfo& a, const SessionInfo& b) { return a.name < b.name; });
  return sessions;
}

void saveSession(const SessionInfo& info, bool replace) {
  if (!isValidSessionName(info.name)) throw std::runtime_error("Invalid session name: " + info.name);
  bool valid = !info.host.empty() && isPrintableField(info.host) && !info.id.empty() &&
               isPrintableField(info.id) && !info.passkey.empty() && isPrintableField(info.passkey) &&
               info.port >= 1 && info.port <= 65535 && isPrintableField(info.title);
  if (!valid) throw std::runtime_error("Session fields must be non-empty and printable");
  const std::string dir = sessionsDir();
  // The parent is ensured before the sessions directory, so each level gets its owner and mode
  // checks.
  session_storage::ensureSessionDirectory(std::filesystem::path(dir).parent_path().string());
  session_storage::ensureSessionDirectory(dir);
  // With replace false the file is published by link, which fails when a session of that name
  // already exists.
  session_storage::writeSessionFileAtomically(dir + "/" + temporaryName(info.name), dir + "/" + info.name,
                                              formatSessionText(info), replace);
}

bool touchSession(const std::string& name) {
  if (!isValidSessionName(name)) return false;
  const std::string dir = sessionsDir();  // no home directory raises
  try {
    // Bad directories give false here, while sessionsDir above may still raise.
    session_storage::checkSessionDirectories(dir, true);
  } catch (const std::runtime_error&) {
    return false;
  }
  return session_storage::touchSessionFile(dir + "/" + name);
}

void deleteSession(const std::string& name) {
  // An invalid name is ignored silently; unsafe directories or an unsafe file raise instead.
  if (!isValidSessionName(name)) return;
  session_storage::checkSessionDirectories(sessionsDir(), true);
  session_storage::deleteSessionFile(sessionPath(name));
}

}  // namespace kor
