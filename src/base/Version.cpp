#include "base/Version.h"

namespace kor {

const char* const kVersion = KOR_VERSION;  // the project version, defined by the build

}  // namespace kor
