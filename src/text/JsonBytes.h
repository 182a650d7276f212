#pragma once
// Output bytes in a JSON result, which holds only text: as UTF-8 text with invalid bytes
// replaced, and the exact bytes beside it in base64 when they are not valid UTF-8.
#include <nlohmann/json.hpp>
#include <string>

namespace kor {

// Under key, the text with invalid UTF-8 replaced (U+FFFD); under key + "Base64", the exact
// bytes when they are not valid UTF-8.
void putBytes(nlohmann::ordered_json& object, const std::string& key, const std::string& bytes);

// A value on one line; strings that are not UTF-8 have their bad bytes replaced (U+FFFD)
// instead of failing.
std::string compactJson(const nlohmann::ordered_json& value);

}  // namespace kor
