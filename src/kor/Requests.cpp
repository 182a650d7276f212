#include "kor/Requests.h"

#include <algorithm>

#include "TerminalInfo.pb.h"
#include "base/Wire.h"
#include "base/StatusRecord.h"
#include "base/TerminalLimits.h"

namespace kor {

namespace {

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
      if (length > kMaxInputLength + kMaxSourcedInputHead)
        return "input of " + std::to_string(length) + " bytes exceeds the limit of " +
               std::to_string(kMaxInputLength) + " bytes";
      return "";
    case kResize:
      if (length > kMaxResizeLength) return "resize request of " + std::to_string(length) + " bytes is too large";
      return "";
    case kReadOutput:
      return length == 8 ? "" : sizeError("read", 8, length);
    case kSniff:
      return length == 8 ? "" : sizeError("sniff", 8, length);
    case kTimeline:
      return length == 8 ? "" : sizeError("timeline", 8, length);
    case kWaitRead:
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
      if (length < 16) return "run request of " + std::to_string(length) + " bytes is too short";
      if (length > kMaxInputLength)
        return "run request of " + std::to_string(length) + " bytes exceeds the limit of " +
               std::to_string(kMaxInputLength) + " bytes";
      return "";
    case kRuns:
      return length == 0 ? "" : sizeError("runs", 0, length);
    case kRunInterrupt:
      return length == 8 ? "" : sizeError("run interrupt", 8, length);
    default:
      return "unknown request type " + std::to_string(type);
  }
}

std::string applyResize(const std::string& payload, TermSize& size) {
  TerminalInfo info;
  if (!info.ParseFromString(payload)) return "resize request is not a valid TerminalInfo";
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
  for (const Field& field : fields) {
    if (!field.present) continue;
    if (field.value < 0)
      return std::string("invalid terminal ") + field.name + " " + std::to_string(field.value) + " (negative)";
    // Beyond what a terminal can claim: the nearest it can (the screen holds less still).
    *field.target = std::min(field.value, kMaxTerminalDimension);
  }
  const std::string tooSmall = terminalTooSmall(next.rows, next.cols);
  if (!tooSmall.empty()) return tooSmall;
  size = next;
  return "";
}

std::string formatStatus(const SessionStatus& s) {
  std::string text;
  auto add = [&text](const char* key, const std::string& value) {
    text += key;
    text += '=';
    const size_t at = text.size();
    text += value;
    for (size_t i = at; i < text.size(); ++i)  // one line each, whatever a value holds
      if (text[i] == '\n' || text[i] == '\r') text[i] = ' ';
    text += '\n';
  };
  add("name", s.name);
  add("host", s.host);
  add(kStateField, s.ended ? kEndedState : kLiveState);
  add("connected", s.connected ? "1" : "0");
  add("pid", std::to_string(s.pid));
  add("shellPid", std::to_string(s.shellPid));
  add("created", std::to_string(s.created));
  add("lastActivity", std::to_string(s.lastActivity));
  add("headCursor", std::to_string(s.headCursor));
  add("tailCursor", std::to_string(s.tailCursor));
  add("scrollback", std::to_string(s.scrollback));
  add("rows", std::to_string(s.rows));
  add("cols", std::to_string(s.cols));
  add("inputCursor", std::to_string(s.inputCursor));
  add("foreground", s.foreground);
  add("foregroundPid", std::to_string(s.foregroundPid));
  add("quietMs", std::to_string(s.quietMs));
  add("prompt", std::to_string(s.prompt));
  if (s.statusSeen) add("lastStatus", std::to_string(s.lastStatus));
  add("paste", std::to_string(s.paste));
  if (s.echo >= 0) add("echo", std::to_string(s.echo));
  if (s.icanon >= 0) add("icanon", std::to_string(s.icanon));
  add("cursorKeys", s.cursorKeys ? "1" : "0");
  add("keypad", s.keypad ? "1" : "0");
  add(kWaitReadField, "1");
  add(kReadLimitField, "1");
  add(kWaitQuietField, "1");
  add(kTimelineField, std::to_string(s.timelineStart));
  add(kSourcedInputField, "1");
  if (!s.shellPath.empty()) add("shellPath", s.shellPath);
  add("term", s.term);
  if (!s.title.empty()) add("title", s.title);
  if (!s.audit.empty()) add("audit", s.audit);
  if (!s.auditError.empty()) add("auditError", s.auditError);
  add(kAnswersQueriesField, "1");
  add(kRunsField, "1");
  add("login", s.login);
  if (!s.loginPrompt.empty()) add("loginPrompt", s.loginPrompt);
  if (s.ended) {
    add("ended", std::to_string(s.endedAt));
    add("endedReason", s.endedReason);
    if (s.exitStatus >= 0) add("exitStatus", std::to_string(s.exitStatus));
    if (s.exitSignal > 0) add("exitSignal", std::to_string(s.exitSignal));
    add("keptUntil", std::to_string(s.keptUntil));
  }
  return text;
}

}  // namespace kor
