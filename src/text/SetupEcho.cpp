/*
 * Looks for "KORCTL_EC=" followed by zero or more digits and then a CR or LF, in a text that grows
 * between calls; resume lets each call skip bytes an earlier call already ruled out.
 */
#include "text/SetupEcho.h"

namespace kor {

const std::string kSetupEcho = "KORCTL_EC=";

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool SetupEchoSearch::search(const std::string& text) {
  // Once found, later calls return true without reading the text.
  if (found) return true;
  size_t p = resume;
  while ((p = text.find(kSetupEcho, p)) != std::string::npos) {
    size_t q = p + kSetupEcho.size();
    while (q < text.size() && isDigit(text[q])) ++q;
    if (q >= text.size()) {
      resume = p;  // digits up to the end: the line end may still come
      return false;
    }
    if (text[q] == '\r' || text[q] == '\n') return found = true;
    p = q;
  }
  // Resumes where a partial marker could still begin: with the 10-byte marker and 25 bytes of
  // text, the next search starts at 16.
  size_t tail = text.size() >= kSetupEcho.size() ? text.size() - kSetupEcho.size() + 1 : 0;
  if (tail > resume) resume = tail;
  return false;
}

bool hasSetupEcho(const std::string& text) {
  SetupEchoSearch search;
  return search.search(text);
}

}  // namespace kor
