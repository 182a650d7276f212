#pragma once
// An ended session's output window moves out of memory into a file beside its socket
// (NAME.output for NAME.sock: mode 0600, made afresh, never through a link), and reads come
// from there: a record kept for hours costs disk, not the daemon's memory. The daemon removes
// the file when it stops; gc removes one left by a daemon that was killed outright. Where no
// file can be written (a full disk, a socket whose name does not end in ".sock"), the window
// stays in memory and nothing is lost.

namespace kor {

struct Session;

// Moves the window to its file and gives the memory it held back to the system.
void moveWindowOutOfMemory(Session& session);
// Removes the file, if its name still means the file this daemon made, and closes it.
void removeWindowFile(Session& session);

}  // namespace kor
