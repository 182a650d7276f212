// The status record and the ended-reason file, as korctl reads them from a daemon or a disk.
#include <climits>

#include "FuzzSupport.h"
#include "base/Paths.h"
#include "base/Wire.h"
#include "client/SessionStatus.h"
#include "text/Numbers.h"

using namespace kor;

namespace {

// atoll's reading of a number, without its overflow: saturated at the 64-bit limits.
long long referenceNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  __int128 value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<__int128>(LLONG_MAX) + 1) value = static_cast<__int128>(LLONG_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > LLONG_MAX) value = LLONG_MAX;
  return static_cast<long long>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytes(data, size);
  FUZZ_CHECK(parseLongLong(input) == referenceNumber(input));

  const SessionStatus status = decodeStatusRecord(input);
  FUZZ_CHECK(input.compare(0, status.record.size(), status.record) == 0);
  const std::vector<std::string> lines = fuzz::lines(status.record);
  for (const auto& field : status.fields) {
    FUZZ_CHECK(field.first.find('=') == std::string::npos && field.first.find('\n') == std::string::npos);
    FUZZ_CHECK(field.second.find('\n') == std::string::npos);
    // Each key once, with the value of the first line that has it.
    const std::string prefix = field.first + "=";
    for (const std::string& line : lines) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      FUZZ_CHECK(line.substr(prefix.size()) == field.second);
      break;
    }
  }
  if (const std::string* head = status.field("headCursor")) FUZZ_CHECK(status.headCursor == referenceNumber(*head));
  if (status.empty()) FUZZ_CHECK(status.record.find('=') == std::string::npos);
  // What the typed fields say is written and read back the same, and every record has its JSON.
  const std::string encoded = encodeStatusRecord(status);
  FUZZ_CHECK(encodeStatusRecord(decodeStatusRecord(encoded)) == encoded);
  FUZZ_CHECK(!statusJsonLine(status).empty());

  const long long now = size >= 8 ? decodeInt64(input.data()) : 0;
  const std::string reason = parseGoneReason(input, now);
  FUZZ_CHECK(reason.find('\n') == std::string::npos);
  return 0;
}
