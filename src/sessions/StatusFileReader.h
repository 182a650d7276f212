#pragma once
// Reading the daemons' status files (base/StatusFile.h) in place of asking the daemons: a
// listing of many sessions then costs a few system calls per session and wakes none of them.
#include <sys/types.h>

#include <string>

#include "client/SessionStatus.h"

namespace kor {

// The control directory (and where the system tells about processes) held open, so each file
// is found without walking the whole path again.
struct StatusFileDir {
  explicit StatusFileDir(const std::string& controlDir);
  ~StatusFileDir();
  StatusFileDir(const StatusFileDir&) = delete;
  StatusFileDir& operator=(const StatusFileDir&) = delete;

  int dir = -1;
  int proc = -1;  // /proc where there is one, else -1
  uid_t uid;
};

// The listed fields of session NAME from its status file, when the file can be believed: a
// plain file of this user, locked (its daemon lives), touched within kStatusFileFreshFor (its
// loop turns), made for the socket now at NAME.sock, and its daemon not stopped. False
// otherwise: the caller asks the daemon.
bool readStatusFile(const StatusFileDir& dir, const std::string& name, SessionStatus& status);

}  // namespace kor
