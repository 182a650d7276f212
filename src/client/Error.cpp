/*
 * Decides which error kinds prefix their message with the command word, and turns an Error into
 * the lines a front end shows.
 */
#include "client/Error.h"

namespace kor {

bool namesCommand(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kUnsupported:
    case ErrorKind::kMalformed:
    case ErrorKind::kUsage:
    case ErrorKind::kLocal:
    case ErrorKind::kLoginPrompt:
      return true;
    default:
      return false;
  }
}

std::vector<MessageLine> errorLines(const Error& error) {
  std::vector<MessageLine> lines;
  // kNone and kStopped give an empty list.
  if (error.kind == ErrorKind::kNone || error.kind == ErrorKind::kStopped) return lines;
  if (!error.daemonText.empty()) lines.push_back({false, error.daemonText});
  lines.push_back({namesCommand(error.kind), error.text});
  // Only kIo adds this trailing line.
  if (error.kind == ErrorKind::kIo) lines.push_back({false, "no response from '" + error.session + "'"});
  return lines;
}

}  // namespace kor
