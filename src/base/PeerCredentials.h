#pragma once
#include <sys/types.h>

namespace kor {

// The user the process at the other end of a connected Unix-domain stream socket runs as
// (for a client: the daemon as it was when it began listening). False when the system
// cannot tell, which callers treat as "not ours".
bool peerUid(int fd, uid_t& uid);
// The process at the other end, as it was when it connected; false where the system cannot tell.
bool peerPid(int fd, pid_t& pid);

}  // namespace kor
