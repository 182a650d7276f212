#pragma once
// Patterns on UTF-8 text. std::regex over char sees bytes: "." takes one byte of a two-byte
// "é", and "[é]" is a class of its two bytes. utf8Pattern rewrites a pattern so that ".", the
// bracket expressions and \W \S \D take one whole UTF-8 character where the text has one,
// while every byte they took before stays a match: a pattern that matched some text still
// does. Literal non-ASCII characters in a class (and ranges of them, "[à-ÿ]") become
// alternatives of their byte sequences; \xHH and \uHHHH keep meaning single bytes.
#include <string>
#include <utility>
#include <vector>

namespace kor {

// The pattern rewritten for UTF-8 text. A bracket expression with a range of characters whose
// end comes before its start stays a class of bytes, as written, matching what it always did.
std::string utf8Pattern(const std::string& pattern);

// The UTF-8 encodings of the code points lo..hi as alternatives of byte-range sequences: each
// inner vector is one sequence, each pair a byte range.
using ByteRanges = std::vector<std::pair<unsigned char, unsigned char>>;
std::vector<ByteRanges> utf8Ranges(unsigned lo, unsigned hi);

}  // namespace kor
