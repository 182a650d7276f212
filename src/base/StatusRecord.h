#pragma once
#include <map>
#include <string>

namespace kor {

using StatusMap = std::map<std::string, std::string>;

// The value of key as a number (like atoll) from the first line "key=...", -1 when no line has it.
long long statusFieldIn(const std::string& record, const std::string& key);
// Every "key=value" line; the last occurrence of a key wins.
StatusMap parseStatusRecord(const std::string& record);
// Like atoll, but saturating instead of overflowing.
long long parseLongLong(const std::string& text);

}  // namespace kor
