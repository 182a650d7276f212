/*
 * Checks a request's header before its payload is read, and applies a resize payload.
 * checkRequestHeader maps each request type to the payload lengths it accepts: an exact size for
 * fixed requests, an upper bound for input and resize, a range for run input. It returns the error
 * reply text when the length or the type is not accepted. applyResize parses a TerminalInfo
 * message, clamps its fields into a copy of the current size, and writes the copy back only when
 * every field passed and the result is large enough.
 */
#include "kor/Requests.h"

#include <algorithm>

#include "TerminalInfo.pb.h"
#include "base/Wire.h"
#include "base/TerminalLimits.h"

namespace kor {

namespace {

// Bound on a resize payload's length, checked before the TerminalInfo is parsed.
constexpr uint32_t kMaxResizeLength = 4096;

std::string sizeError(const char* what, uint32_t expected, uint32_t length) {
  return std::string(what) + " request needs " + std::to_string(expected) + " payload bytes, got " +
         std::to_string(length);
}

}  // namespace

std::string checkRequestHeader(uint8_t type, uint32_t length) {
  switch (type) {
    case kInput:
    case kHiddenInput:
      if (length > kMaxInputLength)
        return "input of " + std::to_string(length) + " bytes exceeds the limit of " +
               std::to_string(kMaxInputLength) + " bytes";
      return "";
    case kSourcedInput:
      // Sourced input may carry up to kMaxSourcedInputHead bytes beyond the input limit; the error
      // text still names only the input limit.
      if (length > kMaxInputLength + kMaxSourcedInputHead)
        return "input of " + std::to_string(length) + " bytes exceeds the limit of " +
               std::to_string(kMaxInputLength) + " bytes";
      return "";
    case kResize:
      if (length > kMaxResizeLength) return "resize request of " + std::to_string(length) + " bytes is too large";
      return "";
    // Read, sniff and timeline each take exactly 8 payload bytes.
    case kReadOutput:
      return length == 8 ? "" : sizeError("read", 8, length);
    case kSniff:
      return length == 8 ? "" : sizeError("sniff", 8, length);
    case kTimeline:
      return length == 8 ? "" : sizeError("timeline", 8, length);
    case kWaitRead:
      // A waiting read takes either of two payload sizes and nothing between them.
      if (length == kWaitReadSize || length == kLimitedWaitReadSize) return "";
      return "waiting read request needs " + std::to_string(kWaitReadSize) + " or " +
             std::to_string(kLimitedWaitReadSize) + " payload bytes, got " + std::to_string(length);
    case kWaitQuiet:
      return length == kWaitQuietSize ? "" : sizeError("quiet wait", kWaitQuietSize, length);
    case kStatus:
      return length == 0 ? "" : sizeError("status", 0, length);
    case kKill:
      return length == 0 ? "" : sizeError("kill", 0, length);
    case kScreen:
      return length == 1 ? "" : sizeError("screen", 1, length);
    case kRunInput:
      // A run request must carry at least 16 bytes and no more than the input limit.
      if (length < 16) return "run request of " + std::to_string(length) + " bytes is too short";
      if (length > kMaxInputLength)
        return "run request of " + std::to_string(length) + " bytes exceeds the limit of " +
               std::to_string(kMaxInputLength) + " bytes";
      return "";
    case kRuns:
      return length == 0 ? "" : sizeError("runs", 0, length);
    case kRunInterrupt:
      return length == 8 ? "" : sizeError("run interrupt", 8, length);
    // Any type not listed here is refused, so a new request type must be added to this switch
    // before its payload can be read.
    default:
      return "unknown request type " + std::to_string(type);
  }
}

std::string applyResize(const std::string& payload, TermSize& size) {
  TerminalInfo info;
  if (!info.ParseFromString(payload)) return "resize request is not a valid TerminalInfo";
  // Work on a copy: on any error returned below, size is left as it was.
  TermSize next = size;
  struct Field {
    bool present;
    int value;
    const char* name;
    int* target;
  } fields[] = {
      {info.has_rows(), info.rows(), "rows", &next.rows},
      {info.has_columns(), info.columns(), "columns", &next.cols},
      {info.has_pixelwidth(), info.pixelwidth(), "pixel width", &next.pixelWidth},
      {info.has_pixelheight(), info.pixelheight(), "pixel height", &next.pixelHeight},
  };
  // A field absent from the message keeps the value already in next; the first negative field ends
  // the loop with its error, so later fields are not checked.
  for (const Field& field : fields) {
    if (!field.present) continue;
    if (field.value < 0)
      return std::string("invalid terminal ") + field.name + " " + std::to_string(field.value) + " (negative)";
    // Beyond what a terminal can claim: the nearest it can (the screen holds less still).
    *field.target = std::min(field.value, kMaxTerminalDimension);
  }
  // The size check runs on the combined result, so a message that changes only rows is judged
  // together with the current column count.
  const std::string tooSmall = terminalTooSmall(next.rows, next.cols);
  if (!tooSmall.empty()) return tooSmall;
  // Only here is the caller's size changed, after every check has passed.
  size = next;
  return "";
}

}  // namespace kor
