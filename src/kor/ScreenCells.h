#pragma once
// Where the emulator keeps its cells: each screen's buffer (about 68 KiB at 24x80, libvterm's
// largest allocations) in a mapping of its own, which an idle daemon packs small and gives back to
// the system until the emulator is used again. The rest of what it allocates comes from malloc.
#include <cstddef>
#include <string>
#include <vector>

namespace kor {

struct CellBlock {
  char* base = nullptr;
  size_t size = 0;      // as the emulator asked for
  size_t mapped = 0;    // whole pages
  std::string packed;   // while parked: the block packed (packCells)
  size_t period = 1;    // the period it was packed with
};

struct CellStore {
  std::vector<CellBlock> blocks;
  bool parked = false;
};

// The emulator's allocator (VTermAllocatorFunctions), with the store as its data; memory comes
// zeroed.
void* allocateCells(size_t size, void* store);
void freeCells(void* pointer, void* store);

// Packs each block whose packed form is much smaller, and gives its pages back; what `cells`
// screen cells (rows times columns) tells the size of one cell, which packs best. Returns the
// bytes given back.
size_t parkCells(CellStore& store, size_t cells);
// Puts every parked block back as it was. Cheap when nothing is parked.
void unparkCells(CellStore& store);

// A block packed as runs of bytes equal to the byte `period` earlier (0 before the first
// period), and of other bytes; unpackCells writes exactly `size` bytes back.
std::string packCells(const char* data, size_t size, size_t period);
bool unpackCells(const std::string& packed, char* data, size_t size, size_t period);

}  // namespace kor
