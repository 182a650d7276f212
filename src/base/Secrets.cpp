#include "base/Secrets.h"

#include <algorithm>
#include <cstring>

namespace kor {

namespace {

// Zeroes through a volatile pointer, so the compiler cannot drop the stores as dead.
void zero(std::string& bytes, size_t from, size_t to) {
  volatile char* data = bytes.empty() ? nullptr : &bytes[0];
  for (size_t i = from; i < to; ++i) data[i] = 0;
}

}  // namespace

void wipe(std::string& secret) {
  zero(secret, 0, secret.size());
  secret.clear();
}

void eraseFrontWiped(std::string& secret, size_t count) {
  count = std::min(count, secret.size());
  if (count == 0) return;
  const size_t size = secret.size();
  std::memmove(&secret[0], secret.data() + count, size - count);
  zero(secret, size - count, size);
  secret.resize(size - count);
}

}  // namespace kor
