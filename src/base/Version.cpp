#include "base/Version.h"

namespace kor {

const char* const kVersion = "7.1.1";

}  // namespace kor
