/*
 * Asks the kernel who is at the other end of a Unix-domain socket. On Linux both the user and the
 * process come from one SO_PEERCRED query. Elsewhere the user comes from getpeereid, and the
 * process comes from LOCAL_PEERCRED on FreeBSD 13 and later, or is not reported at all.
 */
#include "base/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>
#if defined(__FreeBSD__)
#include <sys/param.h>
#include <sys/ucred.h>
#include <sys/un.h>
#endif

namespace kor {

#if defined(SO_PEERCRED) && defined(__linux__)
namespace {

bool linuxCredentials(int fd, struct ucred& credentials) {
  socklen_t size = sizeof credentials;
  // A short answer counts as a failure, so no field is read from a partly filled ucred.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials;
}

}  // namespace
#endif

bool peerUid(int fd, uid_t& uid) {
#if defined(SO_PEERCRED) && defined(__linux__)
  struct ucred credentials;
  if (!linuxCredentials(fd, credentials)) return false;
  uid = credentials.uid;
  return true;
#else
  gid_t gid;
  return getpeereid(fd, &uid, &gid) == 0;
#endif
}

bool peerPid(int fd, pid_t& pid) {
#if defined(SO_PEERCRED) && defined(__linux__)
  struct ucred credentials;
  if (!linuxCredentials(fd, credentials)) return false;
  pid = credentials.pid;
  // Only a positive pid is reported; zero or less counts as unknown.
  return pid > 0;
#elif defined(__FreeBSD__) && defined(LOCAL_PEERCRED) && __FreeBSD_version >= 1300000
  struct xucred credentials;
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_LOCAL, LOCAL_PEERCRED, &credentials, &size) != 0) return false;
  pid = credentials.cr_pid;
  return pid > 0;
#else
  (void)fd;
  (void)pid;
  return false;
#endif
}

}  // namespace kor
