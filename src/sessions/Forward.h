#pragma once
// A command forwarded to the korctl of a session's host, and what came back. The host's korctl,
// started with the forwarding word, says on its standard error, in lines of their own that this
// side takes out, that it started (and speaks our protocol), the handle of a run once its
// command is typed, and its exit status at the end: so a transport that ends without that last
// line is a link that dropped, whatever the transport's own exit status.
#include <functional>
#include <string>
#include <vector>

#include "sessions/RemoteRecord.h"

namespace kor {

// The exit status of a command that could not reach its session's host, or lost the link to it
// while it ran: the session goes on there (1 says the session has ended, 75 that its daemon does
// not answer).
constexpr int kHostUnreachableStatus = 69;

struct ForwardOutcome {
  enum Kind {
    kEnded,         // the host's korctl ended with status
    kUnreachable,   // the transport ended before the host's korctl started (its words in transportText)
    kMissing,       // no korctl at the host (the host's shell said 127 or 126)
    kIncompatible,  // a korctl that cannot talk to ours (remoteProtocol, 0 when it knows no forwarding)
    kDropped,       // the host's korctl started, then the link ended before it did
  } kind = kUnreachable;
  int status = 0;          // kEnded: its exit status; otherwise the transport's
  std::string handle;      // a run's handle, once its command was typed
  std::string transportText;  // what the transport said before the host's korctl started
  int remoteProtocol = 0;
  // What a follower said, in order: after `bytes` bytes of its output, the next byte is at
  // `cursor` (said when it starts, with 0, and after each reply).
  struct FollowMark {
    long long cursor;
    long long bytes;
  };
  std::vector<FollowMark> followMarks;
};

// Where a follower's output stops after received bytes of it: the cursor of the next byte, from
// the last mark its output had reached (the marks travel apart from the output and may come
// before it); -1 when no mark had been reached. Exact for the raw bytes.
long long followedCursor(const ForwardOutcome& outcome, long long received);

// What is sent on the transport's standard input: the caller's (pass), nothing but held open
// (hold), or these bytes (a secret), then its end.
struct ForwardInput {
  RemoteStdin mode = RemoteStdin::kHold;
  bool hasBytes = false;
  std::string bytes;
  // A probe (the sessions listing): no password prompts, and a transport that has not ended
  // after this many seconds is ended and counts as unreachable (0: no limit).
  double timeLimitSeconds = 0;
};

// Runs words (the command word and its arguments) through the record's transport at the host.
// Safe to call from several threads at once.
// Standard output goes straight to ours (flush what stdio holds for it first), or through a pipe
// to outputSink when one is given (it returns false to end the transport: nobody takes the
// output); standard error without the markers to errorSink (at a terminal, straight to ours).
using OutputSink = std::function<bool(const std::string&)>;
using ForwardSink = std::function<void(const std::string&)>;
ForwardOutcome forwardToHost(const RemoteRecord& record, const std::vector<std::string>& words,
                             const ForwardInput& input, const OutputSink& outputSink, const ForwardSink& errorSink);

// What went wrong for an outcome other than kEnded, in one line without the program's name:
// "cannot reach HOST ...", "the link to HOST dropped; session 'NAME' goes on there", ...
std::string linkProblemText(const RemoteRecord& record, const ForwardOutcome& outcome);

// ---- the host's side

// Whether this korctl runs for another (its words began with the forwarding word): then it never
// forwards again, and says what the markers say.
bool forwardedHere();
// Reads the forwarding word ("--forwarded=P[:hold|:tty]"): false for another word. Sets
// forwardedHere; protocolOk false for a protocol other than ours (refuse then).
bool takeForwardingWord(const std::string& word, bool& protocolOk);
// The markers' lines, for the front ends to write to standard error; empty where this korctl
// writes none (it was not forwarded, or its caller's transport is a terminal).
std::string startMarker();
std::string refusalMarker();
std::string runHandleMarker(const std::string& handle);
std::string exitMarker(int status);
// A follower at its start (total 0) and after each reply: its output so far is total bytes, the
// next byte is at cursor next.
std::string followCursorMarker(long long next, long long total);

// Parses one marker line (without its line end) into outcome; false for a line that is none.
bool takeMarkerLine(const std::string& line, ForwardOutcome& outcome, bool& started, bool& ended);

}  // namespace kor
