#include "kor/WindowFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/Paths.h"
#include "base/PrivateFile.h"
#include "kor/Memory.h"
#include "kor/Session.h"

namespace kor {

namespace {

// A fresh empty file at path, made exclusively and never through a link; a plain file of this
// user already there (left by a daemon killed outright) is replaced. -1 (errno set) when none
// can be made.
int createWindowFile(const std::string& path) {
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path.c_str(), flags, 0600);
  struct stat st;
  if (fd < 0 && errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    unlink(path.c_str());
    fd = open(path.c_str(), flags, 0600);
  }
  return fd;
}

// Removes the file at path if it is still the one open on fd, and closes fd.
void dropFile(int fd, const std::string& path) {
  if (stillNamed(fd, path)) unlink(path.c_str());
  close(fd);
}

void noteKeptInMemory(const Session& session, const std::string& path, const std::string& why) {
  syslog(LOG_USER | LOG_WARNING, "kor: session '%s' keeps its output in memory: cannot write %s: %s",
         session.options.name.c_str(), path.c_str(), why.c_str());
}

}  // namespace

void moveWindowOutOfMemory(Session& session) {
  OutputBuffer& output = session.output;
  const std::string path = endedOutputPathFor(session.files.socketPath);
  if (output.file >= 0 || path.empty() || output.chain.size == 0) return;
  const int fd = createWindowFile(path);
  if (fd < 0) return noteKeptInMemory(session, path, std::strerror(errno));
  const std::string error = moveWindowToFile(output, fd);
  if (!error.empty()) {
    dropFile(fd, path);
    return noteKeptInMemory(session, path, error);
  }
  giveBackFreeMemory();
}

void removeWindowFile(Session& session) {
  OutputBuffer& output = session.output;
  if (output.file < 0) return;
  dropFile(output.file, endedOutputPathFor(session.files.socketPath));
  output.file = -1;
  output.fileBytes = 0;
}

}  // namespace kor
