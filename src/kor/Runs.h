#pragma once
// The runs typed through the daemon: a record of each (its command, how far it got, its status,
// cursors and times), followed by the same reader of the shell's events as everything else, so
// that a run's handle can be checked, its command interrupted only while it runs, and the recent
// runs listed.
#include <deque>
#include <string>
#include <vector>

#include "text/FrameFacts.h"
#include "text/RunRecords.h"
#include "text/ShellEvents.h"

namespace kor {

struct Session;
struct Client;

struct RunEntry {
  RunRecord record;
  FrameKind kind;
  FrameFacts facts;
};

struct Runs {
  std::deque<RunEntry> entries;  // oldest first, at most kKeptRuns
};

// How many runs are kept, and how much of each command.
constexpr size_t kKeptRuns = 100;
constexpr size_t kKeptCommandBytes = 4096;

// The shell's newest events, for the runs still going.
void noteRunEvents(Runs& runs, const std::vector<ShellEvent>& events);

// The requests: type a run's frame and keep its record; list the records; interrupt a run's
// command while it runs.
void serveRunInput(Session& session, Client& client);
void serveRuns(Session& session, Client& client);
void serveRunInterrupt(Session& session, Client& client);

}  // namespace kor
