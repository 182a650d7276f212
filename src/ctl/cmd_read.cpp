// korctl read NAME: the session's retained output by cursor, without consuming it: once,
// following new output, or until it settles.
#include <cstdio>

#include "base/FdIo.h"
#include "client/Waits.h"
#include "ctl/ChunkPrinter.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"
#include "sessions/Forward.h"

namespace kor {

namespace {

void printNextCursor(long long cursor) { std::fprintf(stderr, "next-cursor: %lld\n", cursor); }

// What became of one reply streamed to standard output as it arrived, through a fixed buffer.
// A reply cut short leaves what had arrived on standard output; when some of it got there, the
// I/O error is reported even where failures are otherwise quiet, and the read fails (status 1).
enum class Streamed { kOk, kFailed, kCutShort };
Streamed judgeReply(const Error& error, ChunkPrinter& printer, bool quiet) {
  if (error.ok()) return printer.finish() ? Streamed::kOk : Streamed::kCutShort;
  if (printer.writeFailed) return Streamed::kCutShort;  // reported by the writer
  if (printer.bytesWritten > 0 && error.kind == ErrorKind::kIo) {
    reportError(error, "read");
    return Streamed::kCutShort;
  }
  if (!quiet) reportError(error, "read");
  return Streamed::kFailed;
}

// One reply streamed; error is what failed, if anything.
Streamed streamReply(SessionClient& session, long long cursor, uint32_t waitMs, ChunkPrinter& printer, Error& error) {
  error = session.read(cursor, waitMs, printer.sink());
  return judgeReply(error, printer, false);
}

ChunkPrinter printerFor(const TextMode& mode) {
  ChunkPrinter printer;
  printer.strip = mode.strip;
  printer.clean = mode.clean;
  return printer;
}

int readOnce(SessionClient& session, long long cursor, const TextMode& mode) {
  ChunkPrinter printer = printerFor(mode);
  Error error;
  if (streamReply(session, cursor, 0, printer, error) != Streamed::kOk) return failureStatus(error, 1);
  printNextCursor(printer.header.nextCursor);
  return 0;
}

// Streams new output until the session's shell ends or it goes away (or SIGINT ends the
// process).
int readFollow(SessionClient& session, long long cursor, const TextMode& mode) {
  ChunkPrinter printer = printerFor(mode);
  bool cutShort = false;
  long long written = 0;
  if (forwardedHere()) {
    // For a caller on another machine, which follows on from where its output stopped should
    // its link drop: where the output starts (the oldest byte kept, for the default cursor).
    SessionStatus status;
    if (cursor < 0 && session.status(status).ok() && status.tailCursor >= 0) cursor = status.tailCursor;
    if (cursor >= 0) writeToStandardError(followCursorMarker(cursor, 0));
  }
  const FollowEnd end = followOutput(
      session, cursor, [&printer] { return printer.sink(); },
      [&](const CursorReplyHeader& header) {
        cutShort = judgeReply(Error{}, printer, false) == Streamed::kCutShort;
        written += static_cast<long long>(printer.bytesWritten);
        if (!cutShort && forwardedHere()) writeToStandardError(followCursorMarker(header.nextCursor, written));
        return !cutShort;
      });
  if (cutShort) return 1;
  if (!end.error.ok()) {
    // A session that goes away after the first reply is a follow that ended.
    if (judgeReply(end.error, printer, end.replies > 0) == Streamed::kCutShort || end.replies == 0) return 1;
  }
  std::fputs("[session ended]\n", stderr);
  return 0;
}

// Reads until output has arrived and then stayed away for 300 ms, or the time limit passes.
int readSettle(SessionClient& session, long long cursor, const TextMode& mode, double timeoutSeconds) {
  ChunkPrinter printer = printerFor(mode);
  printer.warnOnlyWithBytes = true;  // an empty chunk is not printed in this mode
  Error failed;
  auto readOne = [&](long long from, uint32_t waitMs) {
    SettleStep step;
    if (streamReply(session, from, waitMs, printer, failed) != Streamed::kOk)
      step.error = makeError(ErrorKind::kStopped, "", session.name());  // reported
    step.bytes = printer.bytesSeen;
    step.nextCursor = printer.header.nextCursor;
    return step;
  };
  if (!readUntilSettled(session, cursor, timeoutSeconds, readOne).ok()) return failureStatus(failed, 1);
  printNextCursor(cursor);
  return 0;
}

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  o.add_options()("cursor", kCursorOptionHelp, value<long long>(), "N")
      ("strip", "Remove ANSI escape sequences")
      ("clean", kCleanOptionHelp)
      ("follow", "Tail new output until interrupted (Ctrl-C)")
      ("timeout", "Wait up to S seconds for new output, then return", value<double>(), "S");
  o.add_options("positional")("NAME", "session", value<std::string>());
  parsePositional(o, {"NAME"});
}

int execute(const Invocation& call) {
  SocketSession session = SocketSession::named(call.name);
  const long long cursor = givenOr(call.args, "cursor", -1LL);
  TextMode mode;
  mode.strip = call.args.count("strip") > 0;
  mode.clean = call.args.count("clean") > 0;
  if (mode.strip && mode.clean) {
    std::fprintf(stderr, "korctl read: --strip and --clean do not go together\n");
    return 2;
  }
  const double timeoutSeconds = givenOr(call.args, "timeout", 0.0);
  if (call.args.count("follow")) {
    session.waitForAnswersUnbounded();  // a stopped daemon is waited for
    return readFollow(session, cursor, mode);
  }
  if (timeoutSeconds > 0) return readSettle(session, cursor, mode, timeoutSeconds);
  return readOnce(session, cursor, mode);
}

}  // namespace

extern const CommandEntry kReadCommand = {
    "read",
    "Read session output without consuming it.",
    "read output (non-destructive)",
    "NAME [OPTION...]",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
