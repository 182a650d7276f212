#pragma once
// Secrets (passwords typed with --secret) live in memory as briefly as they can: their bytes
// are overwritten before the memory is given back or reused, never just freed.
#include <cstddef>
#include <string>

namespace kor {

// Overwrites bytes that held a secret (stores the compiler keeps, unlike a memset of a buffer
// about to go out of scope).
void wipeBytes(char* data, size_t length);
// Overwrites a secret and empties the string.
void wipe(std::string& secret);
// Removes the first count bytes of a string that may hold a secret, leaving no copy behind.
void eraseFrontWiped(std::string& secret, size_t count);

}  // namespace kor
