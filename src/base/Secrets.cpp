#include "base/Secrets.h"

#include <algorithm>
#include <cstring>

namespace kor {

namespace {

void zero(std::string& bytes, size_t from, size_t to) {
  if (to > from) wipeBytes(&bytes[from], to - from);
}

}  // namespace

// Zeroes through a volatile pointer, so the compiler cannot drop the stores as dead.
void wipeBytes(char* data, size_t length) {
  volatile char* bytes = data;
  for (size_t i = 0; i < length; ++i) bytes[i] = 0;
}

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
