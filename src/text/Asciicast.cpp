#include "text/Asciicast.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/Wire.h"
#include "text/Utf8.h"

namespace kor {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Bytes a JSON string takes as they are: printable ASCII but the quote and the backslash.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int b = 0x20; b < 0x7f; ++b) plain[b] = b != '"' && b != '\\';
    plain[0x7f] = true;
  }
};
constexpr PlainBytes kPlain;

void appendEscaped(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: {
      char text[8];
      std::snprintf(text, sizeof text, "\\u%04x", byte);
      out += text;
    }
  }
}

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

}  // namespace

size_t appendJsonText(std::string& out, const char* data, size_t length, bool final) {
  size_t at = 0;
  while (at < length) {
    const auto byte = static_cast<unsigned char>(data[at]);
    if (kPlain.plain[byte]) {
      const size_t start = at;
      while (at < length && kPlain.plain[static_cast<unsigned char>(data[at])]) ++at;
      out.append(data + start, at - start);
      continue;
    }
    if (byte < 0x80) {
      appendEscaped(out, byte);
      ++at;
      continue;
    }
    size_t consumed = 0;
    bool unfinished = false;
    const size_t sequence = utf8SequenceAt(data, length, at, &consumed, &unfinished);
    if (sequence > 0) {
      out.append(data + at, sequence);
      at += sequence;
    } else if (unfinished && !final) {
      break;
    } else {
      out += kReplacement;
      at += consumed;
    }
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
