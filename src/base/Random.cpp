/*
 * Thin wrappers passing bounds and buffers straight to arc4random_uniform and arc4random_buf.
 */
#include "base/Random.h"

#include <stdlib.h>

namespace kor {

uint32_t randomBelow(uint32_t bound) { return arc4random_uniform(bound); }

void randomBytes(void* buffer, size_t size) { arc4random_buf(buffer, size); }

}  // namespace kor
