// Listing sessions on other hosts: one `sessions --json` forwarded per distinct way to a host,
// in threads, each bounded by a time limit; a record's row is its name's entry there.
#include "sessions/RemoteList.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "sessions/Forward.h"
#include "text/DisplayText.h"

namespace kor {

namespace {

using Json = nlohmann::ordered_json;

// The records that share a transport and a korctl are listed by one probe.
std::string probeKey(const RemoteRecord& record) {
  // Fields are joined with '\n' so they cannot run into each other. Records with the same host,
  // korctl and via words share one key, and so one probe.
  std::string key = record.host + '\n' + record.korctl;
  for (const std::string& word : record.via) key += '\n' + word;
  return key;
}

Json unreachableEntry(const RemoteRecord& record) {
  return Json{{"name", printableText(record.name)}, {"host", record.host}, {"state", "unreachable"}, {"created", nullptr},
              {"lastActivity", nullptr}, {"connected", false}, {"remote", true}, {"reachable", false}};
}

// The host's listing, or a non-array when it could not be had.
Json probeHost(const RemoteRecord& record) {
  std::string output;
  ForwardInput input;
  input.timeLimitSeconds = kRemoteProbeSeconds;
  // The sink's answer turns false once 16 MiB (16 << 20 bytes) have gathered. The other callback's
  // text is dropped.
  const ForwardOutcome outcome = forwardToHost(
      record, {"sessions", "--json"}, input,
      [&output](const std::string& bytes) {
        output += bytes;
        return output.size() < (16u << 20);
      },
      [](const std::string&) {});
  // A time-out, a failed transport or a non-zero status from the host's korctl all give null,
  // which callers read as unreachable.
  if (outcome.kind != ForwardOutcome::kEnded || outcome.status != 0) return Json();
  // Parsed without exceptions, so malformed output also ends as a non-array, and then null.
  Json listing = Json::parse(output, nullptr, false);
  return listing.is_array() ? listing : Json();
}

int64_t timeOf(const Json& entry, const char* key) {
  // A missing or non-integer time gives 0, which remoteRows shows as "-".
  return entry.contains(key) && entry[key].is_number_integer() ? entry[key].get<int64_t>() : 0;
}

}  // namespace

std::vector<RemoteListing> listRemoteSessions(const std::vector<RemoteRecord>& records) {
  std::vector<std::string> keys;
  std::map<std::string, const RemoteRecord*> firstOf;
  for (const RemoteRecord& record : records) {
    // keys keeps the first-seen order of distinct probes, and firstOf keeps the first record for
    // each. Later duplicates only reuse its answer.
    if (firstOf.emplace(probeKey(record), &record).second) keys.push_back(probeKey(record));
  }
  std::map<std::string, Json> answers;
  std::mutex lock;
  size_t next = 0;
  // Each worker takes the next key under the lock and probes outside it. Up to kRemoteProbesAtOnce
  // hosts are waited on at once, and a slow host holds only its own thread.
  auto worker = [&] {
    for (;;) {
      std::string key;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (next >= keys.size()) return;
        key = keys[next++];
      }
      // firstOf was filled before any thread started and is not changed while they run, so this
      // lookup finds the key without inserting.
      Json answer = probeHost(*firstOf[key]);
      std::lock_guard<std::mutex> hold(lock);
      answers[key] = std::move(answer);
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 0; i < std::min(keys.size(), kRemoteProbesAtOnce); ++i) workers.emplace_back(worker);
  for (std::thread& thread : workers) thread.join();

  std::vector<RemoteListing> listings;
  for (const RemoteRecord& record : records) {
    RemoteListing listing;
    listing.record = record;
    const Json& answer = answers[probeKey(record)];
    listing.reachable = answer.is_array();
    listing.entry = unreachableEntry(record);
    if (listing.reachable) {
      // The host answered but lists no session of this name.
      listing.entry["state"] = "dead";  // the host serves no such session
      listing.entry["reachable"] = true;
      for (const Json& entry : answer) {
        // The host's listing also passes names through printableText, so the record's name is
        // compared in that same form.
        if (!entry.is_object() || entry.value("name", std::string()) != printableText(record.name)) continue;
        listing.entry = entry;
        listing.entry["host"] = record.host;
        listing.entry["remote"] = true;
        listing.entry["reachable"] = true;
        break;
      }
    }
    listings.push_back(std::move(listing));
  }
  return listings;
}

std::vector<SessionRow> remoteRows(const std::vector<RemoteListing>& listings, int64_t now) {
  std::vector<SessionRow> rows;
  for (const RemoteListing& listing : listings) {
    const Json& entry = listing.entry;
    SessionRow row;
    row.name = printableText(listing.record.name);
    row.host = printableText(listing.record.host);
    const std::string state = entry.value("state", std::string("unknown"));
    // Only "live" splits into connected or disconnected; any other state, such as "dead" or
    // "unreachable", is shown as it stands.
    row.status = state == "live" ? (entry.value("connected", false) ? "connected" : "disconnected") : state;
    const int64_t created = timeOf(entry, "created"), active = timeOf(entry, "lastActivity");
    row.up = created >= 1 ? formatDuration(now - created) : "-";
    row.idle = active >= 1 ? formatDuration(now - active) : "-";
    rows.push_back(row);
  }
  return rows;
}

}  // namespace kor
