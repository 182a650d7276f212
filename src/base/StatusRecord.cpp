/*
 * Reads status records, which are newline-separated "key=value" text. statusFieldIn pulls one
 * number straight from the text, and parseStatusRecord builds a map of every line for
 * isEndedStatus and endedReasonText. Numbers in both go through parseLongLong, which skips leading
 * spaces, takes one sign and stops at the first non-digit ("12abc" gives 12, "" gives 0).
 */
#include "base/StatusRecord.h"

#include <cctype>
#include <climits>

namespace kor {

long long parseLongLong(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned long long value = 0;
  // A negative magnitude may be one larger than LLONG_MAX, because of LLONG_MIN, and the unsigned
  // accumulator holds either limit.
  const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Stops before value * 10 + digit would pass the limit and pins the value there, ignoring any
    // further digits: "99999999999999999999" gives LLONG_MAX, and "-9223372036854775808" reaches
    // the limit exactly and gives LLONG_MIN.
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  // The negative limit cannot be negated as a long long, hence the separate LLONG_MIN case.
  if (negative) return value == limit ? LLONG_MIN : -static_cast<long long>(value);
  return static_cast<long long>(value);
}

long long statusFieldIn(const std::string& record, const std::string& key) {
  const std::string prefix = key + "=";
  size_t start = 0;
  // Using <= together with the break when a line ends at the record's end lets the text after the
  // last newline be checked too, and an empty record is checked once.
  while (start <= record.size()) {
    size_t end = record.find('\n', start);
    if (end == std::string::npos) end = record.size();
    // The "=" in the prefix keeps key "row" from matching a line "rows=5". Only the first matching
    // line counts.
    if (record.compare(start, prefix.size(), prefix) == 0 && end - start >= prefix.size())
      return parseLongLong(record.substr(start + prefix.size(), end - start - prefix.size()));
    if (end == record.size()) break;
    start = end + 1;
  }
  return -1;
}

StatusMap parseStatusRecord(const std::string& record) {
  StatusMap map;
  size_t start = 0;
  while (start < record.size()) {
    size_t end = record.find('\n', start);
    if (end == std::string::npos) end = record.size();
    std::string line = record.substr(start, end - start);
    size_t eq = line.find('=');
    // Lines without '=' are skipped, and a value keeps any further '=' characters. A repeated key
    // is overwritten, so the last one wins.
    if (eq != std::string::npos) map[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return map;
}

bool isEndedStatus(const StatusMap& status) {
  auto state = status.find(kStateField);
  return state != status.end() && state->second == kEndedState;
}

std::string endedReasonText(const StatusMap& status, long long now) {
  auto reason = status.find("endedReason");
  std::string text = reason == status.end() || reason->second.empty() ? "?" : reason->second;
  auto at = status.find("ended");
  if (at == status.end()) return text;
  // A missing "ended" leaves just the reason, and a negative age (a timestamp ahead of now) shows
  // as 0s.
  const long long age = now - parseLongLong(at->second);
  return text + " (" + std::to_string(age < 0 ? 0 : age) + "s ago)";
}

}  // namespace kor
