#include "run/TerminalHolder.h"

namespace kor {

TerminalHolder terminalHolder(const StatusMap& fields) {
  TerminalHolder holder;
  auto number = [&fields](const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? 0 : parseLongLong(it->second);
  };
  const long long foreground = number("foregroundPid"), shell = number("shellPid");
  if (foreground <= 0 || shell <= 0 || foreground == shell) return holder;
  holder.other = true;
  holder.group = foreground;
  const auto name = fields.find("foreground");
  if (name != fields.end()) holder.program = name->second;
  return holder;
}

bool terminalEchoes(const StatusMap& fields) {
  const auto echo = fields.find("echo"), icanon = fields.find("icanon");
  if (echo == fields.end() || icanon == fields.end()) return false;
  return parseLongLong(echo->second) != 0 || parseLongLong(icanon->second) == 0;
}

TerminalHolder terminalHolder(const std::string& record) { return terminalHolder(parseStatusRecord(record)); }

bool HolderWatch::held(const TerminalHolder& holder, Clock::time_point now) {
  if (!holder.other) {
    group_ = 0;
    return false;
  }
  if (holder.group != group_) {
    group_ = holder.group;
    since_ = now;
  }
  return now - since_ >= kHeldFor;
}

}  // namespace kor
