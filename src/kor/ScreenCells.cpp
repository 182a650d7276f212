// The emulator's cell buffers in mappings of their own, packed and given back while the session
// is idle. A screen's cells are records of one size, and a record mostly equals the one before
// it (blanks, or a character in the same pen), so runs of bytes equal to the byte one record
// earlier pack a screen of text to a few bytes a cell and a blank one to almost nothing.
#include "kor/ScreenCells.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kor/Memory.h"

namespace kor {

namespace {

// Smaller allocations come from malloc: a mapping of their own would give back little.
constexpr size_t kOwnMapping = 16 * 1024;

size_t pageRounded(size_t size) {
  const size_t page = pageSize();
  return (size + page - 1) / page * page;
}

void putNumber(std::string& out, size_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

bool takeNumber(const std::string& in, size_t& at, size_t& value) {
  value = 0;
  for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
    const unsigned char byte = static_cast<unsigned char>(in[at++]);
    value |= static_cast<size_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

char earlier(const char* data, size_t at, size_t period) { return at >= period ? data[at - period] : 0; }

// Fresh zero pages in place of the block's: the old ones go back to the system, on every system
// (unlike advice, which some take as a hint).
void dropPages(CellBlock& block) {
  mmap(block.base, block.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

}  // namespace

std::string packCells(const char* data, size_t size, size_t period) {
  std::string out;
  size_t at = 0;
  while (at < size) {
    const size_t copyFrom = at;
    while (at < size && data[at] == earlier(data, at, period)) ++at;
    const size_t literalFrom = at;
    while (at < size && data[at] != earlier(data, at, period)) ++at;
    putNumber(out, literalFrom - copyFrom);
    putNumber(out, at - literalFrom);
    out.append(data + literalFrom, at - literalFrom);
  }
  return out;
}

bool unpackCells(const std::string& packed, char* data, size_t size, size_t period) {
  size_t in = 0, at = 0;
  while (at < size) {
    size_t copies = 0, literals = 0;
    if (!takeNumber(packed, in, copies) || !takeNumber(packed, in, literals)) return false;
    if (copies > size - at || literals > size - at - copies || literals > packed.size() - in) return false;
    for (const size_t end = at + copies; at < end; ++at) data[at] = earlier(data, at, period);
    std::memcpy(data + at, packed.data() + in, literals);
    at += literals;
    in += literals;
  }
  return in == packed.size();
}

// Zeroed, as libvterm's own allocator gives it: it counts on that.
void* allocateCells(size_t size, void* data) {
  if (size < kOwnMapping) return std::calloc(1, size);
  CellStore& store = *static_cast<CellStore*>(data);
  unparkCells(store);  // (the emulator is in use)
  CellBlock block;
  block.size = size;
  block.mapped = pageRounded(size);
  void* base = mmap(nullptr, block.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  block.base = static_cast<char*>(base);
  store.blocks.push_back(std::move(block));
  return base;
}

void freeCells(void* pointer, void* data) {
  CellStore& store = *static_cast<CellStore*>(data);
  auto block = std::find_if(store.blocks.begin(), store.blocks.end(),
                            [&](const CellBlock& b) { return b.base == pointer; });
  if (block == store.blocks.end()) {
    std::free(pointer);
    return;
  }
  munmap(block->base, block->mapped);
  store.blocks.erase(block);
}

size_t parkCells(CellStore& store, size_t cells) {
  size_t givenBack = 0;
  for (CellBlock& block : store.blocks) {
    if (!block.packed.empty()) continue;
    block.period = cells > 0 && block.size % cells == 0 ? block.size / cells : 1;
    std::string packed = packCells(block.base, block.size, block.period);
    if (packed.size() > block.mapped / 2) continue;  // (not worth the work of unpacking)
    packed.shrink_to_fit();
    block.packed = std::move(packed);
    dropPages(block);
    givenBack += block.mapped - block.packed.size();
    store.parked = true;
  }
  return givenBack;
}

void unparkCells(CellStore& store) {
  if (!store.parked) return;
  for (CellBlock& block : store.blocks) {
    if (block.packed.empty()) continue;
    if (!unpackCells(block.packed, block.base, block.size, block.period)) std::abort();  // (our own packing)
    std::string().swap(block.packed);
  }
  store.parked = false;
}

}  // namespace kor
