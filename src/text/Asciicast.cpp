#include "text/Asciicast.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Wire.h"
#include "text/Utf8.h"

namespace kor {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// What a JSON string needs in place of each ASCII byte: the byte itself (printable ASCII but
// the quote and the backslash), a two-character escape, or \u00XX.
struct AsciiEscapes {
  char text[128][6] = {};
  unsigned char length[128] = {};
  constexpr AsciiEscapes() {
    const char* hex = "0123456789abcdef";
    for (int b = 0; b < 128; ++b) {
      char* t = text[b];
      if (b >= 0x20 && b != '"' && b != '\\') {
        t[0] = static_cast<char>(b);
        length[b] = 1;
        continue;
      }
      const char shortForm = b == '"' ? '"' : b == '\\' ? '\\' : b == '\n' ? 'n' : b == '\r' ? 'r' : b == '\t' ? 't'
                           : b == '\b' ? 'b' : b == '\f' ? 'f' : 0;
      t[0] = '\\';
      if (shortForm) {
        t[1] = shortForm;
        length[b] = 2;
        continue;
      }
      t[1] = 'u';
      t[2] = '0';
      t[3] = '0';
      t[4] = hex[b >> 4];
      t[5] = hex[b & 15];
      length[b] = 6;
    }
  }
};
constexpr AsciiEscapes kEscapes;

// Whether eight bytes all go into a JSON string as they are: ASCII from 0x20 on, no quote, no
// backslash (bit tricks on the word: a byte below 0x20, or equal to a pattern byte, shows as a
// high bit).
inline bool plainWord(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  if (word & highs) return false;
  if ((word - ones * 0x20) & ~word & highs) return false;
  const uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');
  return !(((quote - ones) & ~quote & highs) | ((backslash - ones) & ~backslash & highs));
}

// Input taken per pass through the scratch buffer, which holds the most that much can become.
constexpr size_t kChunk = 4096;

// "[1.234567, \"o\", \"": an event up to its text.
void openEvent(CastWriter& writer, int64_t micros, char code, std::string& out) {
  writer.last = std::max(writer.last, micros - writer.origin);
  char head[48];
  std::snprintf(head, sizeof head, "[%lld.%06lld, \"%c\", \"", static_cast<long long>(writer.last / 1000000),
                static_cast<long long>(writer.last % 1000000), code);
  out += head;
}

void closeEvent(std::string& out) { out += "\"]\n"; }

void textEvent(CastWriter& writer, int64_t micros, char code, const std::string& text, std::string& out) {
  castCloseOutput(writer, out);
  openEvent(writer, micros, code, out);
  appendJsonText(out, text.data(), text.size());
  closeEvent(out);
}

// Output bytes as event text, the held start of a character first; what is left unfinished at
// the end is held.
void appendOutputText(CastWriter& writer, const char* data, size_t length, std::string& out) {
  if (writer.heldLength > 0 && length > 0) {
    // The held bytes with enough of the new ones to finish their character.
    char joined[8];
    std::memcpy(joined, writer.held, writer.heldLength);
    const size_t borrowed = std::min<size_t>(length, 4);
    std::memcpy(joined + writer.heldLength, data, borrowed);
    const size_t size = writer.heldLength + borrowed;
    // The held bytes are the valid start of a character: it ends within the next four bytes,
    // ill-formed or whole, or the new bytes are too few to tell (nothing taken).
    const size_t taken = appendJsonText(out, joined, size, false);
    if (taken == 0) {
      std::memcpy(writer.held, joined, size);
      writer.heldLength = size;
      return;
    }
    data += taken - writer.heldLength;
    length -= taken - writer.heldLength;
    writer.heldLength = 0;
  }
  const size_t taken = appendJsonText(out, data, length, false);
  std::memcpy(writer.held + writer.heldLength, data + taken, length - taken);
  writer.heldLength += length - taken;
}

// How many bytes at data (of at most 16 within length) go into a JSON string as they are, copied
// to put (which takes 16 bytes more than that): sixteen at a time where the processor has SSE2
// (every x86-64 does), else eight.
inline size_t copyPlain(const char* data, size_t length, char* put) {
#ifdef __SSE2__
  if (length >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    // As signed bytes, those below 0x20 are the control bytes and those from 0x80 on.
    const __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(put), bytes);
    const int mask = _mm_movemask_epi8(special);
    return mask == 0 ? 16 : static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  if (length >= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    if (plainWord(word)) {
      std::memcpy(put, data, 8);
      return 8;
    }
  }
  return 0;
}

}  // namespace

size_t appendJsonText(std::string& out, const char* data, size_t length, bool final) {
  char buffer[kChunk * 6 + 32];
  size_t at = 0;
  while (at < length) {
    const size_t chunkEnd = std::min(length, at + kChunk);
    char* put = buffer;
    bool unfinished = false;
    while (at < chunkEnd) {
      const size_t windowEnd = std::min(at + 16, chunkEnd);
      const size_t plain = copyPlain(data + at, chunkEnd - at, put);
      put += plain;
      at += plain;
      if (plain == 16 || plain == 8) continue;
      // Byte by byte to the end of the window, ASCII from the table.
      while (at < windowEnd && static_cast<unsigned char>(data[at]) < 0x80) {
        const auto byte = static_cast<unsigned char>(data[at++]);
        std::memcpy(put, kEscapes.text[byte], 6);
        put += kEscapes.length[byte];
      }
      if (at == windowEnd) continue;
      size_t consumed = 0;
      const size_t sequence = utf8SequenceAt(data, length, at, &consumed, &unfinished);
      if (sequence > 0) {
        std::memcpy(put, data + at, sequence);
        put += sequence;
        at += sequence;
      } else if (unfinished && !final) {
        break;
      } else {
        unfinished = false;
        std::memcpy(put, kReplacement, 3);
        put += 3;
        at += consumed;
      }
    }
    out.append(buffer, static_cast<size_t>(put - buffer));
    if (unfinished) break;
  }
  return at;
}

std::string castHeaderLine(const CastHeader& header) {
  std::string line = "{\"version\": 2, \"width\": " + std::to_string(header.cols) +
                     ", \"height\": " + std::to_string(header.rows) +
                     ", \"timestamp\": " + std::to_string(header.timestamp);
  if (!header.title.empty()) {
    line += ", \"title\": \"";
    appendJsonText(line, header.title.data(), header.title.size());
    line += "\"";
  }
  std::string env;
  for (const auto& [name, value] : {std::pair{"SHELL", &header.shell}, std::pair{"TERM", &header.term}}) {
    if (value->empty()) continue;
    env += std::string(env.empty() ? "" : ", ") + "\"" + name + "\": \"";
    appendJsonText(env, value->data(), value->size());
    env += "\"";
  }
  if (!env.empty()) line += ", \"env\": {" + env + "}";
  return line + "}\n";
}

void castOutput(CastWriter& writer, int64_t micros, const char* data, size_t length, std::string& out, bool join) {
  if (length == 0) return;
  if (!(join && writer.outputOpen)) {
    castCloseOutput(writer, out);
    const size_t mark = out.size();
    openEvent(writer, micros, 'o', out);
    const size_t textAt = out.size();
    appendOutputText(writer, data, length, out);
    if (out.size() == textAt) {  // only the start of a character: no event yet
      out.resize(mark);
      return;
    }
    writer.outputOpen = true;
    return;
  }
  appendOutputText(writer, data, length, out);
}

void castCloseOutput(CastWriter& writer, std::string& out) {
  if (!writer.outputOpen) return;
  closeEvent(out);
  writer.outputOpen = false;
}

void castResize(CastWriter& writer, int64_t micros, int rows, int cols, std::string& out) {
  textEvent(writer, micros, 'r', std::to_string(cols) + "x" + std::to_string(rows), out);
}

void castInput(CastWriter& writer, int64_t micros, const std::string& source, const std::string& bytes, bool hidden,
               std::string& out) {
  if (source != writer.source) {
    textEvent(writer, micros, 'm', "input from " + (source.empty() ? std::string("an unnamed client") : source), out);
    writer.source = source;
  }
  textEvent(writer, micros, 'i', hidden ? std::string(kHiddenInputText) : bytes, out);
}

void castMarker(CastWriter& writer, int64_t micros, const std::string& text, std::string& out) {
  textEvent(writer, micros, 'm', text, out);
}

void castFinish(CastWriter& writer, std::string& out) {
  if (writer.heldLength > 0) {
    if (!writer.outputOpen) {
      openEvent(writer, writer.origin + writer.last, 'o', out);
      writer.outputOpen = true;
    }
    out += kReplacement;
    writer.heldLength = 0;
  }
  castCloseOutput(writer, out);
}

}  // namespace kor
