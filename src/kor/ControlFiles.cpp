/*
 * Creates the session's listening Unix socket, writes its ended-reason file, and records the inode
 * and device of the socket file it bound, so that teardown unlinks only that same file.
 * removeSocketName and stopListening do nothing until listenOn has set listenFd. stopListening
 * removes the name before closing the descriptor.
 */
#include "kor/ControlFiles.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "base/FdIo.h"
#include "base/Paths.h"
#include "base/PrivateFile.h"
#include "base/SocketAddress.h"

namespace kor {

std::string socketPathTooLong(const std::string& path) {
  return "control socket path too long (" + std::to_string(path.size()) + " bytes, at most " +
         std::to_string(kMaxSocketPathLength) + "): " + path;
}

void listenOn(ControlFiles& files) {
  const std::string& path = files.socketPath;
  struct sockaddr_un address;
  if (!makeSocketAddress(path, address)) throw std::runtime_error(socketPathTooLong(path));
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // The umask makes bind create the socket file without group or other access, so it is never open
  // to others before the chmod below; errno is saved right after bind because the umask and close
  // calls come before it is reported.
  mode_t old = umask(077);
  int bound = bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  int error = errno;
  umask(old);
  if (bound != 0) {
    close(fd);
    throw std::runtime_error("cannot bind " + path + ": " + std::strerror(error));
  }
  chmod(path.c_str(), 0600);
  if (listen(fd, 128) != 0) {
    error = errno;
    close(fd);
    // bind already created the file, so a failed listen must remove the name as well as the
    // descriptor.
    unlink(path.c_str());
    throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(error));
  }
  setNonBlockingAndCloseOnExec(fd);
  files.listenFd = fd;
  struct stat st;
  // If lstat fails, socketInode stays 0, and removeSocketName then never unlinks the path.
  if (lstat(path.c_str(), &st) == 0) {
    files.socketInode = st.st_ino;
    files.socketDevice = st.st_dev;
  }
}

void removeSocketName(ControlFiles& files) {
  if (files.listenFd < 0 || files.socketInode == 0) return;
  struct stat st;
  // The path is unlinked only while it is still a socket with the same inode and device, so a file
  // put there by another session is left alone.
  if (lstat(files.socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == files.socketInode &&
      st.st_dev == files.socketDevice)
    unlink(files.socketPath.c_str());
  // Clearing the inode makes a second call, such as the one inside stopListening, do nothing.
  files.socketInode = 0;
}

void stopListening(ControlFiles& files) {
  if (files.listenFd < 0) return;
  removeSocketName(files);
  close(files.listenFd);
  files.listenFd = -1;
}

void writeGone(const ControlFiles& files, const std::string& reason, const std::vector<long long>& survivors) {
  if (!files.hasGoneFile) return;
  std::string path;
  try {
    path = goneFilePath(files.name);
  } catch (const std::exception&) {
    return;  // no home directory: nowhere to leave it
  }
  const std::string error = replaceFileAtomically(
      path, path + ".tmp", goneFileContent(static_cast<long long>(std::time(nullptr)), reason, survivors));
  // The daemon has no terminal left to tell; the system log is where a full disk shows.
  if (!error.empty()) syslog(LOG_USER | LOG_ERR, "kor: session '%s' ended (%s), but %s", files.name.c_str(),
                             reason.c_str(), error.c_str());
}

}  // namespace kor
