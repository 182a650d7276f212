#pragma once
// What the daemon keeps of the runs typed through it, as the kRuns request gives it: one record
// per run (the command, how far it got, its status, its cursors and times), newest last, in JSON.
#include <string>
#include <vector>

namespace kor {

struct RunRecord {
  std::string token;
  std::string command;        // as typed by run (the daemon keeps its first 4 KiB)
  bool commandCut = false;    // the command was longer than what is kept
  char kind = 'm';            // 'h' korctl's marks, 'o' the shell's own marks, 'm' marker lines
  bool pasted = false;
  std::string promptId;       // kind 'h'
  std::string state;          // "typed", "running", "ended"
  std::string how;            // ended: "ran", "rejected" (the shell refused the line), "cut short"
  int exitStatus = -1;        // ended: the command's status (-1 when the shell gave none)
  long long typedCursor = -1;  // where the frame's collection starts
  long long outputCursor = -1; // where the command's output begins, once running
  long long endCursor = -1;    // where it ends, once ended
  double typedAt = 0;          // seconds since the epoch
  double startedAt = 0;
  double endedAt = 0;
};

// The handle a run's record stands for (what `run --detach` prints for it).
std::string runHandle(const RunRecord& run);

std::string runRecordsJson(const std::vector<RunRecord>& runs);
// False for text that is not such a list.
bool parseRunRecords(const std::string& json, std::vector<RunRecord>& runs);

}  // namespace kor
