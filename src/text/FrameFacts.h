#pragma once
// What the shell's events say about one command run typed: whether the shell took it, where its
// output begins and ends, its exit status, and whether the shell was left on a continuation
// prompt. Three kinds of frame are read:
//  - hooks: the command typed as the user would, at a prompt korctl's own A mark named P.N; its
//    output begins after korctl's own C mark of that prompt (P.N) and ends at korctl's own D mark
//    of the next (P.N+1). Marks of other IDs are someone else's and are passed over;
//  - OSC marks: the shell's own integration (marks that are not korctl's): the output follows
//    the last C before the first D that comes after a C;
//  - marker lines: "KORCTL_<token>" before the output, "KORCTL_<token>:<status>" after it; a
//    prompt korctl's marks drew for the same shell after the start line but before the end line
//    says that the frame was cut short (an interrupt the run did not send), with its status.
// The daemon follows the runs typed through it with the same facts as run does.
#include <string>

#include "text/ShellEvents.h"

namespace kor {

struct FrameKind {
  enum Kind : unsigned char { kHooks, kOscMarks, kMarkerLines } kind = kMarkerLines;
  std::string promptId;  // the ID of the prompt the command was typed at ("P.N", or "P"); "" none
  std::string token;     // kMarkerLines: the run token
};

struct FrameFacts {
  bool accepted = false;   // the shell took the typed text in (paste switched off after it, or more)
  long long acceptedAt = -1;  // just past the paste switch that said so
  bool started = false;    // the command's output has begun
  long long outputFrom = -1;
  bool ended = false;      // its end is known
  long long outputTo = -1;
  int exitStatus = -1;     // when ended
  bool rejected = false;   // the shell kept the line in its editor instead of running it (ended too)
  bool cutShort = false;   // kMarkerLines: a prompt came before the end line (ended too; the prompt's status)
  bool prompted = false;   // kHooks, once ended: the shell marked its next prompt
  bool parked = false;     // paste off, then on again, with no command between: a continuation prompt
  long long pasteOffAt = -1;  // the paste switch off that a parked search is looking past
  bool commandBetween = false;
};

// The ID that follows P.N ("P.N+1"), "" for one that is not of that form.
std::string nextMarkId(const std::string& id);

// Takes the next event after the typing in.
void noteFrameEvent(FrameFacts& facts, const FrameKind& kind, const ShellEvent& event);

}  // namespace kor
