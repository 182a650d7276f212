#pragma once
// The system's text for an errno value, safe to call from several threads at once (strerror
// may hand back a buffer that the next call overwrites).
#include <string>
#include <system_error>

namespace kor {

inline std::string systemErrorText(int error) { return std::generic_category().message(error); }

}  // namespace kor
