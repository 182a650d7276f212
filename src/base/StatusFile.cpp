#include "base/StatusFile.h"

#include "base/Paths.h"

namespace kor {

std::string statusFilePathFor(const std::string& socketPath) {
  const std::string suffix = ".sock";
  const size_t slash = socketPath.rfind('/');
  const std::string file = slash == std::string::npos ? socketPath : socketPath.substr(slash + 1);
  if (!hasSuffixAfterName(file, suffix)) return "";
  return socketPath.substr(0, socketPath.size() - suffix.size()) + kStatusFileSuffix;
}

}  // namespace kor
