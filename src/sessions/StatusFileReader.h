#pragma once
// Reading a daemon's status file (base/StatusFile.h) in place of asking the daemon: a listing
// of many sessions then costs a few system calls per session and wakes none of them.
#include <string>

#include "base/StatusRecord.h"

namespace kor {

// The listed fields of the daemon at socketPath from its status file, when the file can be
// believed: a plain file of this user, locked (its daemon lives), touched within
// kStatusFileFreshFor (its loop turns), made for the socket now at socketPath, and its daemon
// not stopped. False otherwise: the caller asks the daemon.
bool readStatusFile(const std::string& socketPath, StatusMap& status);

}  // namespace kor
