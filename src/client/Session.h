#pragma once
// A session as its callers see it: one typed call per request of the control protocol, each
// answering with an error value (ok, or what went wrong). SessionClient is the interface that
// the waits, expect and run take, so they can be driven in-process; SocketSession talks to a
// daemon, one connection per call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Cancellation.h"
#include "base/Wire.h"
#include "client/Connection.h"
#include "client/Error.h"
#include "client/SessionStatus.h"

namespace kor {

// One output-read reply: the bytes past the cursor, where to continue, and whether output
// between the cursor and the first byte was no longer retained.
struct OutputChunk {
  std::string data;
  long long nextCursor = 0;
  bool gap = false;
  bool ended = false;  // the session's shell has ended: no more output will come
};

// Takes a read reply as it arrives: its header first (also for a reply without bytes; a reply
// shorter than a header reads as next cursor 0, gap clear), then its bytes in pieces. Either
// returns false to stop the read (kStopped; the sink knows why).
struct ChunkSink {
  std::function<bool(const CursorReplyHeader& header)> header;
  std::function<bool(const char* data, size_t length)> bytes;
};
// A sink that fills chunk, reusing its buffer.
ChunkSink chunkSink(OutputChunk& chunk);

// Who this process is when it types into a session: "write", "run", "attach", "mcp
// session_run". Sent with every input, so the session's timeline and audit log say which
// client typed what; with none set (the default) input goes as plain input requests.
void setInputSource(const std::string& source);
const std::string& inputSource();

// A terminal size for a resize request (pixels 0 when unknown).
struct TerminalDimensions {
  int rows = 0;
  int columns = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
};
// The size a resize reply says the terminal took ("ROWSxCOLS"); rows and columns 0 when it
// says none (a daemon older than this korctl).
TerminalDimensions parseResizeReply(const std::string& reply);

// A quiet wait's answer, its status record decoded.
struct QuietAnswer {
  QuietOutcome outcome = kWaitOver;
  SessionStatus status;
  long long tailCursor = 0;
  std::string tail;  // the newest output, up to the head
};

class SessionClient {
 public:
  virtual ~SessionClient() = default;
  // The session's name as given, for messages.
  virtual const std::string& name() const = 0;
  // The status record, decoded (its text kept as it came).
  virtual Error status(SessionStatus& status) = 0;
  // Types bytes into the session; hidden ones stay out of the daemon's records.
  virtual Error input(const std::string& bytes, bool hidden = false) = 0;
  // Sets the terminal's size; took is the size the terminal took (the nearest it holds).
  virtual Error resize(const TerminalDimensions& size, TerminalDimensions& took) = 0;
  // One read of the output at cursor into sink: a waiting read of at most waitMs when
  // waitMs > 0 and the daemon serves them, else a plain read. A set cancel ends its wait.
  virtual Error read(long long cursor, uint32_t waitMs, const ChunkSink& sink,
                     const CancelToken* cancel = nullptr) = 0;
  // Whether reads with a wait wait in the daemon (known from a status record or a reply);
  // callers that poll pause between reads only when not.
  virtual bool waitsInDaemon() const = 0;
  // One read of the exchange record at cursor (waiting like read).
  virtual Error tap(long long cursor, uint32_t waitMs, ExchangeReply& reply, const CancelToken* cancel = nullptr) = 0;
  // The screen as the daemon's model shows it (with attributes: rows carry SGR sequences).
  virtual Error screen(bool attributes, ScreenImage& screen) = 0;
  // Force-stops the daemon.
  virtual Error kill() = 0;
  // Whether the daemon answers quiet waits (known from a status record); sessions that do not
  // are settled by reading their output again until it stays the same.
  virtual bool servesQuietWait() const { return false; }
  // Types a run's frame and has the daemon keep the run's record (where it does: keepsRuns);
  // typedCursor is where the frame's collection starts, -1 when the daemon keeps no runs (the
  // frame then goes in as plain input).
  virtual Error startRun(const RunStart& run, long long& typedCursor) {
    typedCursor = -1;
    return input(run.frame);
  }
  // Whether the daemon keeps the records of runs (known from a status record).
  virtual bool keepsRuns() const { return false; }
  // The records of the recent runs (kUnsupported where the daemon keeps none).
  virtual Error runRecords(std::string& json) {
    (void)json;
    return makeError(ErrorKind::kUnsupported, "the daemon keeps no records of runs", name());
  }
  // Interrupts a run's command, only while it runs (an error reply says why not otherwise).
  virtual Error interruptRun(const std::string& token) {
    (void)token;
    return makeError(ErrorKind::kUnsupported, "the daemon keeps no records of runs", name());
  }
  // One quiet wait: once the output has been quiet for request.quietMs (or the shell is at its
  // marked prompt, when asked), the status record and the newest output. A set cancel ends it.
  virtual Error waitQuiet(const WaitQuiet& request, QuietAnswer& answer, const CancelToken* cancel = nullptr) {
    (void)request;
    (void)answer;
    (void)cancel;
    return makeError(ErrorKind::kUnsupported, "the daemon does not serve quiet waits", name());
  }
  // One read of the session's timeline at cursor (waiting like read; with maxBytes not 0, the
  // whole records that fit). kUnsupported from a daemon that keeps none.
  virtual Error timeline(long long cursor, uint32_t waitMs, uint32_t maxBytes, TimelineReply& reply,
                         const CancelToken* cancel = nullptr) {
    (void)cursor;
    (void)waitMs;
    (void)maxBytes;
    (void)reply;
    (void)cancel;
    return makeError(ErrorKind::kUnsupported, "the daemon keeps no timeline", name());
  }
};

// A read into a chunk, its buffer reused from read to read.
Error readChunk(SessionClient& session, long long cursor, uint32_t waitMs, OutputChunk& chunk,
                const CancelToken* cancel = nullptr);
// Presses the named keys (bytes: what was typed): as a terminal sends them now, the cursor keys
// following the mode the program set (the status record's cursorKeys, asked only when a cursor
// key is among them). An unknown key is kUsage; callers refuse those first with keySequence.
// textBefore goes in first, in the same input (text to complete, then tab).
Error pressKeys(SessionClient& session, const std::vector<std::string>& keys, std::string& bytes,
                const std::string& textBefore = std::string());

// How long a daemon may take to answer a request beyond the wait the request asks for: one
// that has not answered by then (stopped by SIGSTOP, swapped out, its loop stuck) fails the
// call with kNotAnswering, whatever time the command as a whole has left.
constexpr std::chrono::seconds kAnswerWithin{5};

// The session behind a daemon's socket.
class SocketSession : public SessionClient {
 public:
  explicit SocketSession(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
  // NAME as typed on the command line (see resolveEndpoint).
  static SocketSession named(const std::string& name) { return SocketSession(resolveEndpoint(name)); }

  const std::string& name() const override { return endpoint_.name; }
  const Endpoint& endpoint() const { return endpoint_; }
  Error status(SessionStatus& status) override;
  Error input(const std::string& bytes, bool hidden = false) override;
  Error resize(const TerminalDimensions& size, TerminalDimensions& took) override;
  Error read(long long cursor, uint32_t waitMs, const ChunkSink& sink, const CancelToken* cancel = nullptr) override;
  bool waitsInDaemon() const override { return waitRead_; }
  Error tap(long long cursor, uint32_t waitMs, ExchangeReply& reply, const CancelToken* cancel = nullptr) override;
  Error screen(bool attributes, ScreenImage& screen) override;
  Error kill() override;
  bool servesQuietWait() const override { return waitQuiet_; }
  Error waitQuiet(const WaitQuiet& request, QuietAnswer& answer, const CancelToken* cancel = nullptr) override;
  Error timeline(long long cursor, uint32_t waitMs, uint32_t maxBytes, TimelineReply& reply,
                 const CancelToken* cancel = nullptr) override;
  Error startRun(const RunStart& run, long long& typedCursor) override;
  bool keepsRuns() const override { return runs_; }
  Error runRecords(std::string& json) override;
  Error interruptRun(const std::string& token) override;

  // Whether a daemon of this user accepts connections now (nothing is sent).
  bool alive() const { return acceptsConnections(endpoint_); }
  // From now on calls wait for the daemon's answers as long as it takes (within the thread's
  // exchange deadline, if any), not kAnswerWithin: for callers that follow a session until
  // interrupted, which wait for a stopped daemon to go on.
  void waitForAnswersUnbounded() { answerWithin_ = ExchangeClock::duration::max(); }
  // The two halves of read, for a caller that waits on something else meanwhile: the request
  // sent (fd set), then the reply read into sink (not bound by kAnswerWithin).
  Error startRead(long long cursor, uint32_t waitMs, int& fd);
  Error finishRead(int fd, const ChunkSink& sink, const CancelToken* cancel = nullptr);

 private:
  // Whether the daemon serves waiting reads is decided here alone: by waitRead=1 in any status
  // record, or by the type of any read reply. Until then only plain reads are sent, so a daemon
  // that does not serve them never sees one.
  void noteRecord(const SessionStatus& status);
  bool waiting(uint32_t waitMs) const { return waitMs > 0 && waitRead_; }
  // How long one call may take: the wait it asks the daemon for, and kAnswerWithin more.
  ExchangeClock::duration answerTime(uint32_t waitMs = 0) const;
  Endpoint endpoint_;
  ExchangeClock::duration answerWithin_ = kAnswerWithin;
  bool waitRead_ = false;
  bool waitQuiet_ = false;
  // Whether the daemon takes input that says who typed it: unknown until a status record tells
  // (sourcedInput=1) or the first such input is answered or refused as an unknown request.
  enum class Known { kUnknown, kYes, kNo } sourcedInput_ = Known::kUnknown;
  bool runs_ = false;
};

}  // namespace kor
