#pragma once
// Terminal output may hold any byte; text for JSON must be valid UTF-8. These carry output
// losslessly: readable text with the invalid bytes replaced, and the exact bytes in base64
// when the two differ.
#include <string>

namespace kor {

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool isValidUtf8(const std::string& bytes);
// bytes with each maximal ill-formed subsequence replaced by U+FFFD (the way decoders
// commonly do it); valid UTF-8 comes back unchanged.
std::string replaceInvalidUtf8(const std::string& bytes);
// The well-formed sequence that starts at data[at] (of size bytes): its length, or 0 when none
// starts there; then *consumed is the length of the ill-formed prefix to replace by one U+FFFD
// (at least 1), and *unfinished (when asked) says whether the data ended in the middle of a
// sequence that more bytes could complete.
size_t utf8SequenceAt(const char* data, size_t size, size_t at, size_t* consumed, bool* unfinished);
// Where to cut bytes to keep at most limit of them without splitting a UTF-8 sequence: limit,
// or up to three bytes less when a sequence would be cut.
size_t utf8CutPoint(const std::string& bytes, size_t limit);
// How many bytes the UTF-8 sequence led by this byte takes: 2, 3 or 4 for a lead byte, 1 for
// ASCII and for a byte that leads nothing (inline: the screen feed asks it per character).
inline size_t utf8SequenceLength(unsigned char lead) {
  return lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
}
// Standard base64 with padding.
std::string encodeBase64(const std::string& bytes);

}  // namespace kor
