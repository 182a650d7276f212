/*
 * Puts output bytes into JSON, which holds only text, with a base64 copy beside them when they are
 * not valid UTF-8.
 */
#include "text/JsonBytes.h"

#include "text/Utf8.h"

namespace kor {

void putBytes(nlohmann::ordered_json& object, const std::string& key, const std::string& bytes) {
  if (isValidUtf8(bytes)) {
    object[key] = bytes;
    return;
  }
  object[key] = replaceInvalidUtf8(bytes);
  object[key + "Base64"] = encodeBase64(bytes);
}

std::string compactJson(const nlohmann::ordered_json& value) {
  // An indent of -1 gives one line; replace writes U+FFFD for bad UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kor
