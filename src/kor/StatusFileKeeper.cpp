#include "kor/StatusFileKeeper.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/FdIo.h"
#include "base/StatusFile.h"
#include "kor/Dispatch.h"
#include "kor/Session.h"

namespace kor {

namespace {

// The status record's lines the listing uses, as a status request would have them, with the
// socket the record belongs to.
std::string listedFields(const Session& session) {
  static const std::set<std::string> listed{"name",        "host",        "state",      "connected",
                                            "pid",         "created",     "lastActivity", "ended",
                                            "endedReason", "exitStatus",  "exitSignal", "keptUntil"};
  const std::string record = encodeStatusRecord(statusOf(session));
  std::string kept;
  for (size_t start = 0; start < record.size();) {
    size_t end = record.find('\n', start);
    if (end == std::string::npos) end = record.size();
    const std::string line = record.substr(start, end - start);
    if (listed.count(line.substr(0, line.find('=')))) kept += line + '\n';
    start = end + 1;
  }
  return kept + kSocketInodeField + "=" + std::to_string(static_cast<unsigned long long>(session.files.socketInode)) +
         "\n";
}

// A fresh file, written and locked, renamed over the one in place; then the old version's lock
// goes. False when any step fails (the temporary is gone then).
bool replaceStatusFile(StatusFileState& file, const std::string& content) {
  const std::string temporary = statusFileCopyPath(file.path, getpid());
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temporary.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {  // left by a daemon of this pid before
    unlink(temporary.c_str());
    fd = open(temporary.c_str(), flags, 0600);
  }
  if (fd < 0) return false;
  if (!writeFully(fd, content.data(), content.size()) || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      rename(temporary.c_str(), file.path.c_str()) != 0) {
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  if (file.fd >= 0) close(file.fd);
  file.fd = fd;
  return true;
}

}  // namespace

void keepStatusFile(Session& session) {
  StatusFileState& file = session.statusFile;
  if (file.path.empty() || session.files.socketInode == 0) return;
  const auto now = std::chrono::steady_clock::now();
  const bool connected = session.terminal.shellAlive && !session.login.pending;  // as statusOf has it
  const bool changed = file.fd < 0 || connected != file.connected || session.ended.ended != file.ended ||
                       session.lastActivity != file.lastActivity;
  if (!changed) {
    if (now - file.touchedAt >= kStatusFileTouchEvery) {
      futimens(file.fd, nullptr);
      file.touchedAt = now;
    }
    return;
  }
  if (file.fd < 0 && now - file.touchedAt < kStatusFileTouchEvery) return;  // the last try failed
  file.touchedAt = now;
  if (!replaceStatusFile(file, listedFields(session))) {
    removeStatusFile(file);  // what it says is out of date: readers ask the daemon instead
    return;
  }
  file.connected = connected;
  file.ended = session.ended.ended;
  file.lastActivity = session.lastActivity;
}

void removeStatusFile(StatusFileState& file) {
  if (file.fd < 0) return;
  struct stat held, named;
  if (fstat(file.fd, &held) == 0 && lstat(file.path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
      held.st_dev == named.st_dev)
    unlink(file.path.c_str());
  close(file.fd);
  file.fd = -1;
}

}  // namespace kor
