#pragma once
// A session's status record (key=value lines) as one JSON object, for `info --json`: the fields
// that hold numbers as numbers, every other one as a string, in the record's order.
#include <string>

namespace kor {

// The record as a JSON object on one line, with a line end. A key that comes twice keeps its
// last value (as the record's readers take it); text that is not UTF-8 is replaced.
std::string statusJson(const std::string& record);

}  // namespace kor
