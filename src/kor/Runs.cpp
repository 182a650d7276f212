/*
 * Keeps a record of each run typed through the daemon and brings it up to date from the shell's
 * events. serveRunInput types the run's frame through takeInput and stores a RunEntry.
 * noteRunEvents feeds each later event to noteFrameEvent for that entry's facts, and updateRecord
 * turns those facts into the record's state: "typed", then "running", then "ended". Entries live
 * in a deque of at most kKeptRuns, with the oldest dropped first. serveRuns lists the records, and
 * serveRunInterrupt types the interrupt character only for a run that has started and not ended.
 */
#include "kor/Runs.h"

#include <chrono>

#include "base/Wire.h"
#include "kor/Clients.h"
#include "kor/Dispatch.h"
#include "kor/Session.h"
#include "kor/Terminal.h"

namespace kor {

namespace {

// Wall-clock seconds since the epoch, with fractions, used for typedAt, startedAt and endedAt.
double secondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Linear search over at most kKeptRuns entries; serveRunInput refuses a duplicate token, so at
// most one entry matches.
RunEntry* findRun(Runs& runs, const std::string& token) {
  for (RunEntry& entry : runs.entries)
    if (entry.record.token == token) return &entry;
  return nullptr;
}

// The record brought up to what the facts say.
void updateRecord(RunEntry& entry, double now) {
  RunRecord& record = entry.record;
  const FrameFacts& facts = entry.facts;
  // Only a run still "typed" becomes "running", so a later start fact does not move its start
  // cursor or time.
  if (facts.started && record.state == "typed") {
    record.state = "running";
    record.outputCursor = facts.outputFrom;
    record.startedAt = now;
  }
  // The end is written once; later calls leave the end cursor and time alone.
  if (facts.ended && record.state != "ended") {
    record.state = "ended";
    // A rejection wins over cut short; otherwise the run "ran".
    record.how = facts.rejected ? "rejected" : facts.cutShort ? "cut short" : "ran";
    record.exitStatus = facts.exitStatus;
    // A run that ended without a start cursor set gets the frame's start cursor here.
    if (record.outputCursor < 0) record.outputCursor = facts.outputFrom;
    record.endCursor = facts.outputTo;
    record.endedAt = now;
  }
}

}  // namespace

void noteRunEvents(Runs& runs, const std::vector<ShellEvent>& events) {
  // An empty batch returns before the clock is read.
  if (events.empty()) return;
  const double now = secondsNow();
  for (RunEntry& entry : runs.entries) {
    // An ended entry takes no more events.
    if (entry.facts.ended) continue;
    for (const ShellEvent& event : events)
      if (event.at >= entry.record.typedCursor) noteFrameEvent(entry.facts, entry.kind, event);
    updateRecord(entry, now);
  }
}

void serveRunInput(Session& session, Client& client) {
  RunStart run;
  if (!decodeRunStart(client.reader.payload, run)) return queueError(client, "malformed run request");
  // Tokens must be unique among the kept runs, so that findRun finds the right one.
  if (findRun(session.runs, run.token)) return queueError(client, "run " + run.token + " is already known");
  // takeInput returns the cursor at which the frame was typed, or a negative value when it refused
  // the input and already queued the error.
  const long long typedCursor = takeInput(session, client, std::move(run.frame), false, cleanInputSource(run.source));
  if (typedCursor < 0) return;  // refused: the error went out
  RunEntry entry;
  entry.record.token = run.token;
  // commandCut records that only the first kKeptCommandBytes bytes were kept; e.g. a 5000-byte
  // command keeps 4096.
  entry.record.commandCut = run.command.size() > kKeptCommandBytes;
  entry.record.command = run.command.substr(0, kKeptCommandBytes);
  entry.record.kind = run.kind;
  entry.record.pasted = run.pasted;
  entry.record.promptId = run.promptId;
  entry.record.state = "typed";
  entry.record.typedCursor = typedCursor;
  entry.record.typedAt = secondsNow();
  // The kind letter 'h' means hooks and 'o' means OSC marks; any other letter means marker lines.
  entry.kind = FrameKind{run.kind == 'h' ? FrameKind::kHooks : run.kind == 'o' ? FrameKind::kOscMarks : FrameKind::kMarkerLines,
                         run.promptId, run.token};
  // A marker frame's lines are the reader's to find from now on (one run types at a time).
  if (entry.kind.kind == FrameKind::kMarkerLines) session.terminal.eventReader.watchMarker(run.token);
  session.runs.entries.push_back(std::move(entry));
  while (session.runs.entries.size() > kKeptRuns) session.runs.entries.pop_front();
  // The reply carries the typed cursor, encoded as an int64.
  queueReply(client, kRunInput, encodeInt64(typedCursor));
}

void serveRuns(Session& session, Client& client) {
  std::vector<RunRecord> records;
  for (const RunEntry& entry : session.runs.entries) records.push_back(entry.record);
  queueReply(client, kRuns, runRecordsJson(records));
}

void serveRunInterrupt(Session& session, Client& client) {
  // The token is the whole payload, which the header check holds to exactly 8 bytes.
  const std::string token = client.reader.payload.substr(0, 8);
  readTerminal(session);  // what the terminal has said is taken in first
  RunEntry* entry = findRun(session.runs, token);
  if (!entry)
    return queueError(client, "no run " + token + " in this session (a handle of another session, or of one "
                              "started anew under its name)");
  // An ended run's error adds its exit status when it is known (non-negative).
  if (entry->facts.ended)
    return queueError(client, "run " + token + " has ended" +
                                  (entry->facts.exitStatus >= 0 ? " (exit status " + std::to_string(entry->facts.exitStatus) + ")" : ""));
  if (!entry->facts.started) return queueError(client, "run " + token + " has not started yet");
  if (!session.terminal.shellAlive) return queueError(client, "the session's shell has ended");
  // The interrupt character goes to the terminal only after the checks above: the run is known,
  // has started, has not ended, and the shell is alive.
  queueInput(session.terminal, "\x03", false);
  queueReply(client, kRunInterrupt, "");
}

}  // namespace kor
