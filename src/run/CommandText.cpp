#include "run/CommandText.h"

namespace kor {

namespace {

bool hasLongLine(const std::string& text) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if ((end == std::string::npos ? text.size() : end) - start > kMaxTypedLine) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// cmd as the body of an unquoted here-document, no physical line longer than the limit.
std::string escapedBody(const std::string& cmd) {
  std::string body;
  size_t lineLength = 0;
  for (char c : cmd) {
    if (c == '\n') {
      body += '\n';
      lineLength = 0;
      continue;
    }
    const bool escaped = c == '\\' || c == '$' || c == '`';
    const size_t width = escaped ? 2 : 1;
    if (lineLength + width + 1 > kMaxTypedLine) {  // room for the continuation's backslash
      body += "\\\n";
      lineLength = 0;
    }
    if (escaped) body += '\\';
    body += c;
    lineLength += width;
  }
  return body;
}

}  // namespace

std::string hereDocument(const std::string& cmd, const std::string& delimiter) {
  if (!hasLongLine(cmd)) return "<<'" + delimiter + "'\n" + cmd + "\n" + delimiter + "\n";
  return "<<" + delimiter + "\n" + escapedBody(cmd) + "\n" + delimiter + "\n";
}

}  // namespace kor
