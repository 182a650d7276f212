#pragma once
// Keeps the session's status file (base/StatusFile.h) current from the serve loop: written
// anew only when a listed field changes (the last activity moves in whole seconds, so at most
// once a second while output flows), touched once a second otherwise, removed when the session
// stops serving.
#include <chrono>
#include <string>

namespace kor {

struct Session;

struct StatusFileState {
  std::string path;             // "" when the session keeps none
  int fd = -1;                  // the version in place, locked while this daemon lives
  bool connected = false;       // the listed fields that change, as last written
  bool ended = false;
  long long lastActivity = -1;
  std::chrono::steady_clock::time_point touchedAt;  // last written, touched, or tried
};

// Called once per turn of the serve loop.
void keepStatusFile(Session& session);
// Removes the file if the name still means the version this daemon wrote, and lets go of it.
void removeStatusFile(StatusFileState& file);

}  // namespace kor
