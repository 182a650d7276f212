#pragma once
#include <map>
#include <string>

namespace kor {

using StatusMap = std::map<std::string, std::string>;

// The field that says whether the session lives or has ended (its shell is gone; it stays
// readable until killed), with the fields an ended session adds: ended (seconds since the
// epoch), endedReason, exitStatus or exitSignal, keptUntil.
constexpr const char* kStateField = "state";
constexpr const char* kLiveState = "live";
constexpr const char* kEndedState = "ended";
bool isEndedStatus(const StatusMap& status);
// "shell exited with status 3 (12s ago)": an ended session's reason with its age.
std::string endedReasonText(const StatusMap& status, long long now);

// The value of key as a number (like atoll) from the first line "key=...", -1 when no line has it.
long long statusFieldIn(const std::string& record, const std::string& key);
// Every "key=value" line; the last occurrence of a key wins.
StatusMap parseStatusRecord(const std::string& record);
// Like atoll, but saturating instead of overflowing.
long long parseLongLong(const std::string& text);

}  // namespace kor
