#include "base/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/PrivateFile.h"

namespace kor {

bool hasSuffixAfterName(const std::string& file, const std::string& suffix) {
  return file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size < 1) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  throw std::runtime_error("Could not determine user home directory");
}

std::string sessionsDir() { return homeDir() + "/.kor/sessions"; }

std::string controlDir() {
  const char* chosen = std::getenv(kControlDirVariable);
  if (chosen && *chosen) {
    if (chosen[0] == '/') return chosen;
    std::error_code ignored;
    return (std::filesystem::current_path(ignored) / chosen).lexically_normal().string();
  }
  return std::filesystem::path(sessionsDir()).parent_path().string() + "/control";
}

bool defaultControlDir() {
  const char* chosen = std::getenv(kControlDirVariable);
  return !chosen || !*chosen;
}

std::string controlSocketPath(const std::string& name) { return controlDir() + "/" + name + ".sock"; }

std::string besideSocket(const std::string& socketPath, const std::string& suffix) {
  const std::string socketSuffix = ".sock";
  const size_t slash = socketPath.rfind('/');
  const std::string file = slash == std::string::npos ? socketPath : socketPath.substr(slash + 1);
  if (!hasSuffixAfterName(file, socketSuffix)) return "";
  return socketPath.substr(0, socketPath.size() - socketSuffix.size()) + suffix;
}

std::string endedOutputPathFor(const std::string& socketPath) { return besideSocket(socketPath, kEndedOutputSuffix); }

std::string framingFilePath(const std::string& name) { return controlDir() + "/" + name + ".framing"; }

// A letter or digit, then up to 62 letters, digits, '.', '_' or '-' (ASCII only). Checked by
// hand: as a regular expression ({0,62} compiles to 62 copies of its states) it held 22 KiB for
// as long as the program ran, in every session daemon.
bool isValidSessionName(const std::string& name) {
  const auto letterOrDigit = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  if (name.empty() || name.size() > 63 || !letterOrDigit(name[0])) return false;
  for (char c : name)
    if (!letterOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

std::string newSessionNameProblem(const std::string& name) {
  if (isValidSessionName(name)) return "";
  // The name as it can be shown: bytes outside printable ASCII as \xNN.
  std::string shown;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    }
  }
  return "invalid session name '" + shown +
         "' (1 to 63 letters, digits, '.', '_' or '-', starting with a letter or digit)";
}

std::string goneFilePath(const std::string& name) {
  if (!isValidSessionName(name)) throw std::runtime_error("invalid session name '" + name + "'");
  return controlDir() + "/" + name + ".gone";
}

std::string resolveSocketPath(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return name;
  return controlSocketPath(name);
}

std::string parseGoneReason(const std::string& content, long long now) {
  std::istringstream in(content);
  long long endedAt = 0;
  if (!(in >> endedAt)) return "";
  std::string reason;
  std::getline(in, reason);
  size_t first = reason.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  reason.erase(0, first);
  long long age;
  if (__builtin_sub_overflow(now, endedAt, &age)) age = endedAt < 0 ? LLONG_MAX : -1;  // absurd end times
  if (age < 0) return reason;
  return reason + " (" + std::to_string(age) + "s ago)";
}

// An ended reason is one line (with ssh's last words); a longer file is not one we wrote.
constexpr size_t kMaxGoneFile = 64 * 1024;

namespace {

constexpr const char* kSurvivorsLine = "\nsurvivors=";

bool readGoneFile(const std::string& name, std::string& content) {
  try {
    return readOwnSmallFile(goneFilePath(name), kMaxGoneFile, content);
  } catch (...) {
    return false;  // no home directory, or a name that has no such file
  }
}

}  // namespace

std::string goneFileContent(long long endedAt, const std::string& reason, const std::vector<long long>& survivors) {
  std::string content = std::to_string(endedAt) + ' ' + reason;
  if (!survivors.empty()) {
    content += kSurvivorsLine;
    for (size_t i = 0; i < survivors.size(); ++i) content += (i ? " " : "") + std::to_string(survivors[i]);
  }
  return content + '\n';
}

std::vector<long long> readGoneSurvivors(const std::string& name) {
  std::vector<long long> survivors;
  std::string content;
  if (!readGoneFile(name, content)) return survivors;
  const size_t at = content.find(kSurvivorsLine);
  if (at == std::string::npos) return survivors;
  std::istringstream pids(content.substr(at + std::strlen(kSurvivorsLine)));
  for (long long pid; pids >> pid;) survivors.push_back(pid);
  return survivors;
}

std::string readGoneReason(const std::string& name) {
  std::string content;
  if (!readGoneFile(name, content)) return "";
  // The precise clock: time() reads a coarse one that may still show the second before the
  // one another process has just written, and the end would then lie in the future.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return parseGoneReason(content, static_cast<long long>(now.tv_sec));
}

}  // namespace kor
