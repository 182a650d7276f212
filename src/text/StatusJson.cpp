/*
 * Turns newline-separated key=value lines into a one-line ordered JSON object. Keys listed in
 * kNumberFields become numbers when their value is a whole decimal integer that fits a long long;
 * every other value stays a string.
 */
#include "text/StatusJson.h"

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

namespace kor {

namespace {

// The fields whose values are numbers (counts, cursors, times, process ids, 0/1 flags).
const std::set<std::string> kNumberFields = {
    "pid",        "shellPid", "created", "lastActivity", "headCursor", "tailCursor", "scrollback", "rows",
    "cols",       "inputCursor", "connected", "waitRead", "ended", "exitStatus", "exitSignal", "keptUntil",
    "quietMs",    "prompt",   "lastStatus", "paste", "echo", "icanon", "foregroundPid", "cursorKeys", "keypad",
    "timeline",   "sourcedInput", "answersQueries"};

// The value as a number when it is a whole decimal number that fits; false otherwise.
bool asNumber(const std::string& value, long long& number) {
  // A value longer than 20 characters cannot fit a long long ("-9223372036854775808" is 20), so it
  // stays a string without parsing.
  if (value.empty() || value.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  number = std::strtoll(value.c_str(), &end, 10);
  // strtoll skips leading spaces and accepts '+', so the first-character check rejects " 5" and
  // "+5"; errno catches overflow, and *end rejects trailing bytes such as "5x".
  return errno == 0 && *end == '\0' && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-');
}

}  // namespace

std::string statusJson(const std::string& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  size_t start = 0;
  while (start < record.size()) {
    size_t end = record.find('\n', start);
    if (end == std::string::npos) end = record.size();
    const std::string line = record.substr(start, end - start);
    // A last line without '\n' runs to the record's end, and start then passes size, which ends
    // the loop.
    start = end + 1;
    const size_t equals = line.find('=');
    // Lines without '=' are skipped; the key runs to the first '=', so a value may itself contain
    // '='.
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    long long number = 0;
    // A repeated key assigns onto its existing entry, which keeps the first key's position but
    // takes the last value.
    if (kNumberFields.count(key) && asNumber(value, number))
      object[key] = number;
    else
      object[key] = value;
  }
  // error_handler_t::replace writes invalid UTF-8 as U+FFFD instead of throwing.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kor
