#pragma once
// korctl's client library: drive terminal sessions kept by korctl's session daemon from a
// program, without a process per call. A Session names a session (by name, or by the path of
// its control socket); each call is one or a few exchanges with its daemon.
//
// Errors are values: every call that can fail returns a korctl::Status, ok() or a kind and a
// message, and fills its result through a pointer. Calls that wait for the session (run,
// expect, waitQuiet, read with a settle time, follow) take a Cancel in their options, which
// another thread or a signal handler can set to call the wait off (Status kind kCancelled).
//
//   korctl::Session dev("dev");
//   korctl::RunResult result;
//   korctl::Status status = dev.run("make -j2", &result);
//   if (!status.ok()) std::cerr << status.message() << "\n";
//   else std::cout << result.output << "exit " << result.exitStatus << "\n";
//
// A Session may be used from several threads at once. Nothing here prints.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#define KORCTL_EXPORT __attribute__((visibility("default")))

namespace korctl {

// The library's version ("7.1.1"), that of the korctl it comes with.
KORCTL_EXPORT const char* version();

// What went wrong, for a caller to act on.
enum class ErrorKind : int {
  kNone = 0,
  kUnreachable,   // nothing accepts connections at the session's socket (no such session)
  kEnded,         // the session has ended (its shell exited); the message says why
  kForeign,       // a daemon of another user listens at the socket: nothing was sent
  kIo,            // the exchange with the daemon broke off
  kNotAnswering,  // the daemon took the request but did not answer in time (stopped, overloaded)
  kRefused,       // the daemon refused the request; the message is its own
  kUnsupported,   // the daemon does not serve what was asked (an older daemon)
  kUsage,         // a value the call cannot use (an unknown key name, a bad pattern)
  kLoginPrompt,   // the session waits at a login prompt
  kTimedOut,      // the time limit passed before the command ended or the pattern showed
  kCancelled,     // the call's Cancel was set
  kOtherProgram,  // run typed nothing: a program other than the shell has the terminal
  kParked,        // run left the shell at a continuation prompt (an unfinished command line)
  kNoMarks,       // run with OSC 133 framing in a shell that shows no marks
  kFailed,        // anything else
};
// The kind's name as the Python module's exceptions and JSON use it: "timed_out", "ended", ...
KORCTL_EXPORT const char* errorKindName(ErrorKind kind);

// The outcome of a call: ok, or a kind with a message (one or more lines, without a program
// prefix, as the command line would say them).
class KORCTL_EXPORT Status {
 public:
  Status() = default;
  Status(ErrorKind kind, std::string message, std::string session = std::string());
  bool ok() const { return kind_ == ErrorKind::kNone; }
  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::string& session() const { return session_; }  // the session concerned, if any
  // "timed_out: MESSAGE", or "ok".
  std::string toString() const;

 private:
  ErrorKind kind_ = ErrorKind::kNone;
  std::string message_;
  std::string session_;
};

// Calls a wait off: set from any thread, or from a signal handler (cancel() is async-signal
// safe). Once set it stays set; one Cancel may serve many calls.
class KORCTL_EXPORT Cancel {
 public:
  Cancel();
  ~Cancel();
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;
  void cancel() noexcept;
  bool cancelled() const noexcept;
  // For the library's own use: the token the waits look at.
  const void* token() const noexcept { return token_; }

 private:
  void* token_;
};

enum class Framing { kAuto, kOsc133, kMark };

struct RunOptions {
  double timeout = 60;         // seconds, the wait for the session's turn included
  Framing framing = Framing::kAuto;
  bool detach = false;         // type the command and return at once: ended false, handle set
  const Cancel* cancel = nullptr;  // once the command is typed, cancelling interrupts it
};

// A run's result. Filled by run and result also when they fail (a time-out keeps what the
// command printed until then).
struct RunResult {
  std::string output;      // the command's output, its bytes verbatim (CR LF line ends)
  int exitStatus = -1;     // once ended: the command's exit status
  bool ended = false;      // the command ended (false: still running, or never typed)
  std::string handle;      // while running: what result() collects it by
  long long cursor = -1;   // where reading the session's output goes on after it; -1: nothing typed
  long long outputCursor = -1;  // once ended: the cursor of the output's first byte
  std::string foreground;  // kOtherProgram: the program that has the terminal
};

struct ReadOptions {
  long long cursor = -1;   // where to read from; -1: the oldest output kept
  bool strip = false;      // escape sequences and carriage returns removed
  double wait = 0;         // > 0: wait up to this long for output past the cursor (one read)
  double settle = 0;       // > 0: read on until output has come and stayed away 300 ms, at most this long
  const Cancel* cancel = nullptr;
};

struct Chunk {
  std::string data;
  long long nextCursor = 0;  // where the next read goes on
  bool gap = false;          // output between the cursor and data's first byte is no longer kept
  bool ended = false;        // the session's shell has ended: no more output will come
};

struct ExpectOptions {
  bool exact = false;       // the pattern is a literal text, not a regular expression
  bool afterInput = false;  // look from where the most recent input went in (with no cursor)
  bool fromStart = false;   // look from the oldest output kept (with no cursor)
  long long cursor = -1;    // where to look from; -1: the head, or as the flags above say
  double timeout = 30;
  const Cancel* cancel = nullptr;
};

struct Match {
  std::string text;       // the output looked through (stripped), up to the match's end
  long long cursor = 0;   // just past the match in the session's output
};

struct WaitOptions {
  double idle = 0.5;     // seconds without output
  double timeout = 30;
  const Cancel* cancel = nullptr;
};

struct Screen {
  int rows = 0;
  int cols = 0;
  int cursorRow = 0;  // from 0
  int cursorCol = 0;
  bool cursorVisible = true;
  bool alternate = false;          // a full-screen program's alternate screen is up
  std::vector<std::string> lines;  // one per row, UTF-8, trailing blanks trimmed
  long long head = 0;              // the output cursor the screen shows everything before
};

// A session's status record, typed (the fields other programs rely on), with the record's
// text as it came for the rest.
struct KORCTL_EXPORT Info {
  std::string name;
  std::string host;          // "" when the daemon does not say
  bool ended = false;        // the shell has ended
  bool connected = false;    // the shell lives and is logged in
  long long pid = 0;         // the daemon's
  long long shellPid = 0;
  long long headCursor = -1;   // the cursor the next output byte gets
  long long tailCursor = -1;   // the oldest output byte kept
  long long inputCursor = -1;  // the head when the most recent input went in
  int rows = 0;
  int cols = 0;
  std::string foreground;      // the program that has the terminal
  bool atPrompt = false;       // the shell sits at its marked prompt with nothing typed since
  bool shellHasTerminal = false;
  bool echoesInput = false;    // what is typed now would show in the output
  int lastStatus = -1;         // the newest command's status the shell marked; -1 none
  std::string endedReason;     // "shell exited with status 3"
  std::string record;          // the record's text, key=value lines
  // A field of the record by name ("" when it lacks it).
  std::string field(const std::string& key) const;
};

struct OpenOptions {
  std::string host = "localhost";   // or [user@]host[:port] for a shell over ssh
  std::string shell;                // a local shell's program ("" the user's)
  bool agentEnv = false;            // set the environment that keeps programs from waiting on a person
  std::vector<std::string> korArgs; // further options for the daemon (see kor --help)
};

// One session of this user, as listing them finds it.
struct SessionEntry {
  std::string name;
  bool answered = false;  // its daemon answered: info holds its record
  bool saved = false;     // a saved session without a running daemon
  Info info;
};

struct SessionState;  // the library's own

class KORCTL_EXPORT Session {
 public:
  // The session NAME (or the control socket at a path); nothing is sent yet.
  explicit Session(const std::string& name);
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the session unless it runs already (as `korctl open NAME HOST` does) and waits until
  // its shell is ready; *session names it either way, and *started (when given) says whether
  // this call started it.
  static Status open(const std::string& name, const OpenOptions& options, Session* session,
                     bool* started = nullptr);

  const std::string& name() const;

  // Runs one shell command and collects its output and exit status. A command that fails is
  // ok() with its exitStatus; a run that could not get it is not.
  Status run(const std::string& command, RunResult* result, const RunOptions& options = RunOptions()) const;
  // Collects a detached run by its handle: waits up to wait seconds (0: looks once); with
  // interrupt, the command is interrupted first. Still running: ok with ended false.
  Status result(const std::string& handle, RunResult* result, double wait = 0, bool interrupt = false,
                const Cancel* cancel = nullptr) const;

  // The retained output from a cursor, without consuming it.
  Status read(Chunk* chunk, const ReadOptions& options = ReadOptions()) const;
  // Follows the output from cursor (-1: the oldest kept): each reply to onChunk, until onChunk
  // returns false (ok), the shell ends (ok; the last chunk says ended), or a failure or cancel.
  Status follow(long long cursor, const std::function<bool(const Chunk&)>& onChunk,
                const Cancel* cancel = nullptr) const;
  // Waits until pattern shows in the output.
  Status expect(const std::string& pattern, Match* match, const ExpectOptions& options = ExpectOptions()) const;
  // Waits until no output came for options.idle seconds (kTimedOut when it did not settle).
  Status waitQuiet(const WaitOptions& options = WaitOptions()) const;

  // Types text as it is.
  Status write(const std::string& text) const;
  // Types a line: text and a line feed.
  Status writeln(const std::string& text) const;
  // Types a secret line (a password) as hidden input the daemon keeps out of its records.
  // Refused (kRefused, nothing sent) while the terminal would show it, unless allowEcho.
  Status writeSecret(const std::string& secret, bool allowEcho = false) const;
  // Presses named keys: "enter", "up", "interrupt", "eof", "^X", "f5", ... (korctl help key).
  Status key(const std::vector<std::string>& keys) const;

  Status screen(Screen* screen, bool ansi = false) const;
  // Sets the terminal's size; *took (when given) is the size it took.
  Status resize(int rows, int cols, Screen* took = nullptr) const;
  Status info(Info* info) const;
  // Force-stops the session; with wait > 0, waits that long until it has gone.
  Status kill(double wait = 0) const;

 private:
  std::unique_ptr<SessionState> state_;
};

// Every session of this user: running ones (answered or not) and saved ones, sorted by name.
KORCTL_EXPORT Status listSessions(std::vector<SessionEntry>* sessions);

}  // namespace korctl
