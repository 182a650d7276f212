#pragma once
// How the daemon uses the C library's allocator: the memory it no longer needs goes back to
// the system, so an idle session, and one whose readers have caught up, holds little.

#include <cstddef>

namespace kor {

// The output window's blocks (up to 1 MiB each) are mapped and unmapped one by one. Left to
// itself, glibc raises its threshold for mapping once such a block is freed and takes later
// ones from the heap, which it rarely gives back: the daemon would keep its highest use.
void mapOutputBlocksAlways();

// Gives the free parts of the heap back to the system (once the loop has gone idle).
void giveBackFreeMemory();

// Gives back the pages of the calling thread's stack below the caller's frame, which deep calls
// once wrote (the start, a burst of output read into the loop's buffer) and which hold nothing
// now. The daemon calls it from its loop, where nothing lives below.
void giveBackStackBelowCaller();

// The system's page size, asked once.
size_t pageSize();

// The whole pages inside [data, data + length), which hold nothing the program needs, go back to
// the system: they read as zeros afterwards (or, where the system takes this as a hint, as they
// were) and cost nothing until written again.
void giveBackPages(char* data, size_t length);

}  // namespace kor
