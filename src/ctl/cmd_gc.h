#pragma once
// gc's own argument rules (gc reads its words itself).
#include <string>
#include <vector>

#include "sessions/GarbageCollection.h"

namespace kor {

struct GcArguments {
  bool help = false;
  GcOptions options;
  std::string problem;  // why the words are refused ("" when they are fine)
};

// DUR: a number of seconds as every command writes one (ctl/CommandWords.h), then at most one
// of d, h, m or s, in all at most kMaxSeconds. False for anything else, limit unchanged.
bool parseIdleDuration(const std::string& text, long long& limit);
// The words after `gc`. A destructive command does nothing it was not told: an unknown word
// or a malformed DUR sets problem. -h or --help anywhere asks for the help only.
GcArguments parseGcArguments(const std::vector<std::string>& words);

}  // namespace kor
