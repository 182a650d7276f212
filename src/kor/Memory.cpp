// glibc's allocator tuned and trimmed; elsewhere (FreeBSD's jemalloc gives memory back by
// itself) these do nothing.
#include "kor/Memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kor {

void mapOutputBlocksAlways() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void giveBackFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void giveBackStackBelowCaller() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  // The calling thread's own stack, asked each time (at most once per quiet second): a range
  // kept from another thread would give back that thread's live frames.
  pthread_attr_t attributes;
  void* base = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  const bool known = pthread_attr_getstack(&attributes, &base, &size) == 0;
  pthread_attr_destroy(&attributes);
  if (!known || base == nullptr) return;
  char* lowest = static_cast<char*>(base);
  // The caller's frame lies above this one; this frame's page and the one below it, where
  // madvise's own call runs, stay. Parts never mapped are passed over (madvise says ENOMEM).
  char* frame = static_cast<char*>(__builtin_frame_address(0));
  const size_t page = pageSize();
  if (frame < lowest || frame >= lowest + size || static_cast<size_t>(frame - lowest) <= page) return;
  giveBackPages(lowest, static_cast<size_t>(frame - lowest) - page);
#endif
}

size_t pageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void giveBackPages(char* data, size_t length) {
  const uintptr_t page = pageSize();
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) / page * page;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace kor
