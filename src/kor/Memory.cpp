// glibc's allocator tuned and trimmed; elsewhere (FreeBSD's jemalloc gives memory back by
// itself) these do nothing.
#include "kor/Memory.h"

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

}  // namespace kor
