#pragma once
// What went wrong with a call on a session, as a value: a kind for the caller to act on and a
// text that says it in one line (the front ends add their own prefix, print it or return it).
#include <string>
#include <utility>
#include <vector>

namespace kor {

enum class ErrorKind {
  kNone,
  // The connection and the exchange.
  kUnreachable,  // nothing accepts connections at the socket
  kEnded,        // the session has ended; its ended file says why
  kForeign,      // a daemon of another user listens there
  kIo,           // the exchange broke off
  kNoResponse,   // the daemon closed without a reply
  kNotAnswering, // the daemon took the request but did not answer in time (stopped, or overloaded)
  kRefused,      // an error reply: the text is the daemon's
  kStopped,      // the caller's sink stopped the exchange (it knows why)
  kCancelled,    // the caller's cancel token was set
  // The caller's request as korctl judges it: these messages name the command.
  kUnsupported,  // the daemon does not serve the request or field asked for
  kMalformed,    // a reply that does not parse
  kUsage,        // a value korctl cannot use
  kLocal,        // a local resource (a lock, a file) failed
  kLoginPrompt,  // the session waits at a login prompt
  // The work ran but did not get there.
  kTimedOut,
  kFailed,
};

struct Error {
  ErrorKind kind = ErrorKind::kNone;
  std::string text;     // one line, without a program prefix or line end
  std::string session;  // the session's name as given, "" when none is concerned
  std::string daemonText;  // the daemon's own error reply that led to this error, if any
  bool ok() const { return kind == ErrorKind::kNone; }
};

inline Error makeError(ErrorKind kind, std::string text, std::string session = std::string()) {
  Error error;
  error.kind = kind;
  error.text = std::move(text);
  error.session = std::move(session);
  return error;
}

// Whether the message names the command ("korctl run: ..." rather than "korctl: ...").
bool namesCommand(ErrorKind kind);

// One line of the message that says what went wrong.
struct MessageLine {
  bool namesCommand = false;  // prefixed with the command word, not only the program's name
  std::string text;
};
// The lines that say what went wrong: the daemon's own reply first when it led to the error,
// the text, and after a broken-off exchange "no response from 'NAME'"; none when the exchange
// was stopped by its caller.
std::vector<MessageLine> errorLines(const Error& error);

}  // namespace kor
