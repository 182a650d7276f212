#include "text/RegexUtf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>

namespace kor {

namespace {

// Any character of two, three or four bytes (leniently: what the text holds is not judged).
const char* const kMultiByte = "[\\xc2-\\xdf][\\x80-\\xbf]|[\\xe0-\\xef][\\x80-\\xbf]{2}|[\\xf0-\\xf4][\\x80-\\xbf]{3}";

// Whether c is one of the characters of set (never the terminating NUL).
bool isOneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

std::string hexByte(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return text;
}

std::string byteRange(std::pair<unsigned char, unsigned char> range) {
  if (range.first == range.second) return hexByte(range.first);
  return "[" + hexByte(range.first) + "-" + hexByte(range.second) + "]";
}

// The code point of the UTF-8 sequence at text[i], advancing i; false (i unchanged) when the
// bytes there are no complete, shortest encoding.
bool decodeAt(const std::string& text, size_t& i, unsigned& codePoint) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (lead >= 0xf5 || length == 0 || i + length > text.size()) return false;
  unsigned value = lead & (0x7f >> length);
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return false;
    value = value << 6 | (next & 0x3f);
  }
  static const unsigned shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < shortest[length] || value > 0x10ffff) return false;
  i += length;
  codePoint = value;
  return true;
}

void encode(unsigned codePoint, std::vector<unsigned char>& bytes) {
  bytes.clear();
  if (codePoint < 0x80) {
    bytes.push_back(static_cast<unsigned char>(codePoint));
  } else if (codePoint < 0x800) {
    bytes = {static_cast<unsigned char>(0xc0 | codePoint >> 6), static_cast<unsigned char>(0x80 | (codePoint & 0x3f))};
  } else if (codePoint < 0x10000) {
    bytes = {static_cast<unsigned char>(0xe0 | codePoint >> 12), static_cast<unsigned char>(0x80 | (codePoint >> 6 & 0x3f)),
             static_cast<unsigned char>(0x80 | (codePoint & 0x3f))};
  } else {
    bytes = {static_cast<unsigned char>(0xf0 | codePoint >> 18), static_cast<unsigned char>(0x80 | (codePoint >> 12 & 0x3f)),
             static_cast<unsigned char>(0x80 | (codePoint >> 6 & 0x3f)), static_cast<unsigned char>(0x80 | (codePoint & 0x3f))};
  }
}

void splitRange(unsigned lo, unsigned hi, std::vector<ByteRanges>& out) {
  if (lo > hi) return;
  // Ranges whose ends have encodings of different lengths are split at the length boundaries.
  for (unsigned boundary : {0x7fu, 0x7ffu, 0xffffu}) {
    if (lo <= boundary && boundary < hi) {
      splitRange(lo, boundary, out);
      splitRange(boundary + 1, hi, out);
      return;
    }
  }
  // Then until every continuation byte runs over a whole block of 64 or stays fixed.
  for (unsigned shift = 6; shift <= 18; shift += 6) {
    const unsigned mask = (1u << shift) - 1;
    if ((lo & ~mask) == (hi & ~mask)) continue;
    if ((lo & mask) != 0) {
      splitRange(lo, lo | mask, out);
      splitRange((lo | mask) + 1, hi, out);
      return;
    }
    if ((hi & mask) != mask) {
      splitRange(lo, (hi & ~mask) - 1, out);
      splitRange(hi & ~mask, hi, out);
      return;
    }
  }
  std::vector<unsigned char> first, last;
  encode(lo, first);
  encode(hi, last);
  ByteRanges sequence;
  for (size_t k = 0; k < first.size(); ++k) sequence.emplace_back(first[k], last[k]);
  out.push_back(sequence);
}

std::string alternativesOf(const std::vector<std::pair<unsigned, unsigned>>& ranges) {
  std::string text;
  for (const auto& range : ranges) {
    for (const ByteRanges& sequence : utf8Ranges(range.first, range.second)) {
      if (!text.empty()) text += '|';
      for (const auto& bytes : sequence) text += byteRange(bytes);
    }
  }
  return text;
}

// One bracket expression, pattern[i] being its "[": rewritten when it holds literal non-ASCII
// characters or is negated (either can take a character of several bytes), else unchanged.
std::string rewriteClass(const std::string& pattern, size_t& i) {
  const size_t start = i++;
  const bool negated = i < pattern.size() && pattern[i] == '^';
  if (negated) ++i;
  std::string ascii;                                  // the items that stay in a byte class
  std::vector<std::pair<unsigned, unsigned>> wide;    // ranges of non-ASCII characters
  bool byteLevel = false;  // a non-ASCII byte that starts no character: the class stays as written
  bool nonWordClass = false;  // \W \S \D take every character of several bytes
  // Reads one item at `at`: true for a character or escaped byte (which can end a range), false
  // for a set such as \d or [:alpha:].
  auto item = [&](size_t& at, unsigned& codePoint, std::string& raw) -> bool {
    const size_t from = at;
    const unsigned char c = static_cast<unsigned char>(pattern[at]);
    if (c == '\\') {
      const char escaped = from + 1 < pattern.size() ? pattern[from + 1] : '\0';
      const size_t digits = escaped == 'x' ? 2 : escaped == 'u' ? 4 : escaped == 'c' ? 1 : 0;
      at = std::min(at + 2 + digits, pattern.size());
      raw = pattern.substr(from, at - from);
      if (isOneOf(escaped, "WSD")) nonWordClass = true;
      if (isOneOf(escaped, "dDwWsS")) return false;
      codePoint = 0;  // an escaped byte: only its text matters
      return true;
    }
    if (c == '[' && at + 1 < pattern.size() && isOneOf(pattern[at + 1], ":.=")) {
      const size_t close = pattern.find(std::string(1, pattern[at + 1]) + "]", at + 2);
      at = close == std::string::npos ? pattern.size() : close + 2;
      raw = pattern.substr(from, at - from);
      return false;
    }
    if (c >= 0x80) {
      if (decodeAt(pattern, at, codePoint)) {
        raw = pattern.substr(from, at - from);
        return true;
      }
      byteLevel = true;
    }
    ++at;
    raw = pattern.substr(from, 1);
    codePoint = c;
    return true;
  };
  while (i < pattern.size() && pattern[i] != ']') {
    unsigned lo = 0, hi = 0;
    std::string loText, hiText;
    if (!item(i, lo, loText)) {
      ascii += loText;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      size_t after = i + 1;
      if (item(after, hi, hiText)) {
        i = after;
        if (lo < 0x80 && hi < 0x80) {
          ascii += loText + "-" + hiText;
        } else if (loText[0] == '\\' || hiText[0] == '\\') {
          ascii += loText + "-" + hiText;  // byte ranges written with escapes
          byteLevel = byteLevel || lo >= 0x80 || hi >= 0x80;
        } else {
          if (lo > hi) {
            // Backwards as characters: a range of bytes as it always was ("[é-z]" runs from the
            // byte 0xa9, a negative char, to 'z').
            ascii += loText + "-" + hiText;
            byteLevel = true;
          } else {
            if (lo < 0x80) ascii += loText + "-\\x7f";
            wide.emplace_back(std::max(lo, 0x80u), hi);
          }
        }
        continue;
      }
    }
    if (lo >= 0x80 && loText[0] != '\\') wide.emplace_back(lo, lo);
    else ascii += loText;
  }
  if (i >= pattern.size()) {  // no closing bracket: the library reports it
    return pattern.substr(start);
  }
  ++i;  // the "]"
  const std::string written = pattern.substr(start, i - start);
  if (byteLevel) return written;
  if (negated && nonWordClass) return written;  // every character of several bytes is excluded
  if (negated) {
    // One character of several bytes that is none of the listed ones, or one byte as before.
    std::string excluded = alternativesOf(wide);
    std::string look = excluded.empty() ? "" : "(?!" + excluded + ")";
    return "(?:" + look + "(?:" + kMultiByte + "|[^" + ascii + "]))";
  }
  if (wide.empty() && !nonWordClass) return written;
  std::string alternatives = alternativesOf(wide);
  if (nonWordClass) alternatives = kMultiByte + (alternatives.empty() ? "" : "|" + alternatives);
  return "(?:" + alternatives + (ascii.empty() ? "" : "|[" + ascii + "]") + ")";
}

}  // namespace

std::vector<ByteRanges> utf8Ranges(unsigned lo, unsigned hi) {
  std::vector<ByteRanges> out;
  splitRange(lo, hi, out);
  return out;
}

std::string utf8Pattern(const std::string& pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[i + 1];
      if (isOneOf(e, "WSD")) out += std::string("(?:") + kMultiByte + "|\\" + e + ")";
      else out += pattern.substr(i, 2);
      i += 2;
    } else if (c == '.') {
      out += std::string("(?:") + kMultiByte + "|.)";
      ++i;
    } else if (c == '[') {
      out += rewriteClass(pattern, i);
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace kor
