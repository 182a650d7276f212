/*
 * Derives a daemon's status-file path from its socket path and names the temporary copy written
 * before the rename as NAME.status.PID.tmp. statusFileCopyPid takes such a name apart again to
 * recover the PID.
 */
#include "base/StatusFile.h"

#include "base/Paths.h"

namespace kor {

namespace {

constexpr const char* kStatusFileCopySuffix = ".tmp";

}  // namespace

std::string statusFilePathFor(const std::string& socketPath) { return besideSocket(socketPath, kStatusFileSuffix); }

std::string statusFileCopyPath(const std::string& statusPath, long pid) {
  return statusPath + "." + std::to_string(pid) + kStatusFileCopySuffix;
}

long statusFileCopyPid(const std::string& fileName) {
  const std::string suffix = kStatusFileCopySuffix;
  if (!hasSuffixAfterName(fileName, suffix)) return 0;
  const std::string stem = fileName.substr(0, fileName.size() - suffix.size());  // NAME.status.PID
  const size_t dot = stem.rfind('.');
  if (dot == std::string::npos || !hasSuffixAfterName(stem.substr(0, dot), kStatusFileSuffix)) return 0;
  const std::string digits = stem.substr(dot + 1);
  // Nine digits at most keep std::stol from overflowing, so "a.status.12.tmp" gives 12, while
  // "a.status..tmp", "a.status.-3.tmp" or ten digits give 0.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stol(digits);
}

}  // namespace kor
