#pragma once
// Random numbers for temporary names and the web page's tokens, from the C library's
// arc4random (the kernel's random source; glibc 2.36 and the BSDs have it), which cannot fail
// and needs no set-up.
#include <cstddef>
#include <cstdint>

namespace kor {

// Uniform in [0, bound), without the bias of a remainder.
uint32_t randomBelow(uint32_t bound);
void randomBytes(void* buffer, size_t size);

}  // namespace kor
