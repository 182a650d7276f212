#pragma once
#include <cstddef>
#include <string>

namespace kor {

// Writes all length bytes to fd. Interrupted writes are retried; a non-blocking descriptor
// that is full is waited for. Sockets are written with MSG_NOSIGNAL, so a peer that has gone
// gives EPIPE rather than SIGPIPE. False with errno set when a write fails; errno is 0 when
// the descriptor took no bytes at all.
bool writeFully(int fd, const void* data, size_t length);
// Writes text whole to standard error (fd 2), after what stdio holds for it, so the two keep
// their order. Nothing for empty text.
void writeToStandardError(const std::string& text);
// Reads up to length bytes of a file from offset on, retrying interrupted and short reads;
// returns how many it got (fewer at the file's end or on an error, errno set for the latter).
size_t readFullyAt(int fd, void* data, size_t length, long long offset);

// For descriptors an event loop polls: non-blocking, and not inherited by programs it runs.
void setNonBlockingAndCloseOnExec(int fd);

// A pipe through which one side wakes an event loop that polls the other: both ends
// non-blocking and not inherited. False (errno set) when no pipe could be made.
bool openWakePipe(int ends[2]);
// Writes one byte (safe in a signal handler; errno is kept). A full pipe already wakes the loop.
void pokeWakePipe(int writeEnd, char byte = 1);
// Reads all that is waiting, so the loop sleeps again until the next poke.
void drainWakePipe(int readEnd);

}  // namespace kor
