#pragma once
// The status file a session daemon keeps beside its control socket (NAME.status for
// NAME.sock): the fields the session listing shows, in the status record's own "key=value"
// lines, so `korctl sessions` can list a thousand sessions without waking a thousand daemons.
//
// The daemon replaces the file in one step (a fresh file renamed over it) whenever a listed
// field changes, holds an exclusive flock on the version in place for as long as it lives, and
// touches it at least every kStatusFileTouchEvery while its loop turns. A reader believes a
// file only while it is locked (its daemon lives), recently touched (its daemon's loop turns:
// not stopped, not wedged) and made for the socket now at the name; otherwise it asks the
// daemon as before.
#include <chrono>
#include <string>

namespace kor {

constexpr const char* kStatusFileSuffix = ".status";
// The field naming the inode of the socket the daemon listens on.
constexpr const char* kSocketInodeField = "socketInode";

constexpr std::chrono::seconds kStatusFileTouchEvery{1};
// A file untouched for longer is its daemon's word no more.
constexpr std::chrono::seconds kStatusFileFreshFor{3};

// NAME.status beside NAME.sock; "" for a socket whose name does not end in ".sock".
std::string statusFilePathFor(const std::string& socketPath);

// The fresh copy daemon pid writes before renaming it over the status file at statusPath:
// NAME.status.PID.tmp, which a daemon killed in between leaves behind.
std::string statusFileCopyPath(const std::string& statusPath, long pid);
// The PID in such a copy's file name (NAME not empty); 0 for any other name.
long statusFileCopyPid(const std::string& fileName);

}  // namespace kor
