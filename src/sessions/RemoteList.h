#pragma once
// The sessions that live on other hosts, for `sessions`: each host is asked once (its korctl's
// own listing), all hosts at once with a bound on how many and how long, so an unreachable host
// costs one time limit, not one per host in a row.
#include <nlohmann/json.hpp>
#include <vector>

#include "sessions/RemoteRecord.h"
#include "sessions/SessionList.h"

namespace kor {

// How long a host may take to answer before it is listed as unreachable, and how many hosts
// are asked at a time.
constexpr double kRemoteProbeSeconds = 8;
constexpr size_t kRemoteProbesAtOnce = 32;

struct RemoteListing {
  RemoteRecord record;
  bool reachable = false;
  // The host's entry for the session (as `sessions --json` gives it), with the host and
  // "remote"/"reachable" of this side; state "unreachable" when the host did not answer.
  nlohmann::ordered_json entry;
};

std::vector<RemoteListing> listRemoteSessions(const std::vector<RemoteRecord>& records);

// The entries as rows of the table (status: connected, disconnected, ended, dead, unreachable).
std::vector<SessionRow> remoteRows(const std::vector<RemoteListing>& listings, int64_t now);

}  // namespace kor
