/*
 * Descriptor helpers: writes and reads that retry until done, the flags for descriptors an event
 * loop polls, and the wake pipe. openWakePipe makes the pipe, pokeWakePipe writes to one end to
 * wake a poll on the other, and drainWakePipe empties it again.
 */
#include "base/FdIo.h"

#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kor {

bool writeFully(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  bool socket = true;  // until the descriptor says it is none
  size_t done = 0;
  while (done < length) {
    // send is tried first so sockets get MSG_NOSIGNAL. On ENOTSOCK the loop switches to write for
    // the rest of the data.
    ssize_t n = socket ? send(fd, bytes + done, length - done, MSG_NOSIGNAL) : -1;
    if (socket && n < 0 && errno == ENOTSOCK) socket = false;
    if (!socket) n = write(fd, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      errno = 0;
      return false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      struct pollfd writable = {fd, POLLOUT, 0};
      poll(&writable, 1, 100);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

void writeToStandardError(const std::string& text) {
  if (text.empty()) return;
  std::fflush(stderr);
  (void)writeFully(2, text.data(), text.size());
}

size_t readFullyAt(int fd, void* data, size_t length, long long offset) {
  char* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    // The offset moves on by what was already read, so a short read carries on where it stopped;
    // pread leaves the file position alone.
    const ssize_t n = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + static_cast<long long>(done)));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return done;
}

void setNonBlockingAndCloseOnExec(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool openWakePipe(int ends[2]) {
  if (pipe(ends) != 0) return false;
  setNonBlockingAndCloseOnExec(ends[0]);
  setNonBlockingAndCloseOnExec(ends[1]);
  return true;
}

void pokeWakePipe(int writeEnd, char byte) {
  // errno is restored because this may run in a signal handler that interrupts code about to read
  // errno. The write's result is ignored, since a full pipe is already readable.
  const int saved = errno;
  ssize_t ignored = write(writeEnd, &byte, 1);
  (void)ignored;
  errno = saved;
}

void drainWakePipe(int readEnd) {
  char drain[64];
  // Ends when read gives 0 or -1; on the empty non-blocking pipe that openWakePipe makes, that is
  // EAGAIN rather than a block.
  while (read(readEnd, drain, sizeof drain) > 0) {
  }
}

}  // namespace kor
