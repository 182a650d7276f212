/*
 * Implements the session calls over a daemon's socket: each SocketSession method encodes one
 * control request, bounds the exchange by answerTime, and decodes the reply into the caller's
 * value or an Error. What the daemon serves is learned as calls go: noteRecord takes flags from
 * each status record, and read replies of type kWaitRead set waitRead_, so waiting reads go out
 * only after one of these showed support. Reads stream through a ChunkSink, header first and then
 * bytes, so a caller buffers them (chunkSink) or consumes them as they come.
 */
#include "client/Session.h"

#include <algorithm>

#include "base/Secrets.h"
#include "client/TerminalSize.h"
#include "text/KeyNames.h"

namespace kor {

namespace {

// Held in a function-local static, built on first call; setInputSource and inputSource share it,
// and input reads it on every call.
std::string& processInputSource() {
  static std::string source;
  return source;
}

// The error reply of a daemon that does not know the request's type (an older kor).
bool unknownRequest(const Error& error) {
  // rfind at position 0 tests only whether the text starts with the phrase; a refusal that merely
  // contains it further on does not count.
  return error.kind == ErrorKind::kRefused && error.text.rfind("unknown request type", 0) == 0;
}

}  // namespace

void setInputSource(const std::string& source) { processInputSource() = source; }
const std::string& inputSource() { return processInputSource(); }

// The lambdas hold a reference to chunk, so chunk must outlive every use of the sink. data is
// emptied once, here, and each bytes call appends, so one read's pieces lie contiguous in data;
// each header call overwrites nextCursor, gap and ended.
ChunkSink chunkSink(OutputChunk& chunk) {
  chunk.data.clear();
  ChunkSink sink;
  sink.header = [&chunk](const CursorReplyHeader& header) {
    chunk.nextCursor = header.nextCursor;
    chunk.gap = header.gap;
    chunk.ended = header.ended;
    return true;
  };
  sink.bytes = [&chunk](const char* data, size_t length) {
    chunk.data.append(data, length);
    return true;
  };
  return sink;
}

Error readChunk(SessionClient& session, long long cursor, uint32_t waitMs, OutputChunk& chunk,
                const CancelToken* cancel) {
  // chunkSink empties chunk.data before the read is sent, so the chunk holds only this read's
  // bytes.
  return session.read(cursor, waitMs, chunkSink(chunk), cancel);
}

Error pressKeys(SessionClient& session, const std::vector<std::string>& keys, std::string& bytes,
                const std::string& textBefore) {
  // The cursor-key mode is asked of the daemon only when a cursor key is among the keys, saving a
  // status round trip; otherwise it stays false and does not matter.
  bool applicationCursor = false;
  if (hasCursorKey(keys)) {
    SessionStatus status;
    if (Error error = session.status(status); !error.ok()) return error;
    applicationCursor = status.cursorKeys;
  }
  std::string unknown;
  if (!keySequence(keys, bytes, unknown, applicationCursor))
    return makeError(ErrorKind::kUsage, "unknown key '" + unknown + "'", session.name());
  // textBefore is put in front after the keys are encoded, so the text and the keys' bytes go in
  // one input call.
  bytes.insert(0, textBefore);
  return session.input(bytes);
}

TerminalDimensions parseResizeReply(const std::string& reply) {
  TerminalDimensions took;
  const size_t x = reply.find('x');
  // A reply with no 'x', nothing before it or nothing after it returns zeros, the same as a daemon
  // that names no size. For "24x80", x is 2, rows "24", columns "80".
  if (x == std::string::npos || x == 0 || x + 1 >= reply.size()) return took;
  const std::string rows = reply.substr(0, x), columns = reply.substr(x + 1);
  auto digits = [](const std::string& text) {
    // At most nine digits keeps the value below 10^9, within int, so stoi cannot go out of range;
    // an empty side would pass this test but the checks on x above already rule it out.
    return text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(rows) || !digits(columns)) return took;
  took.rows = std::stoi(rows);
  took.columns = std::stoi(columns);
  return took;
}

ExchangeClock::duration SocketSession::answerTime(uint32_t waitMs) const {
  // max() stands for unbounded; adding the wait to it would overflow the duration, so it is
  // returned as is.
  if (answerWithin_ == ExchangeClock::duration::max()) return answerWithin_;
  return answerWithin_ + std::chrono::milliseconds(waitMs);
}

void SocketSession::noteRecord(const SessionStatus& status) {
  if (status.waitRead) waitRead_ = true;
  if (status.waitQuiet) waitQuiet_ = true;
  // Unlike the other flags, which only ever turn on, sourcedInput_ follows each record: one
  // without sourcedInput set makes it kNo.
  sourcedInput_ = status.sourcedInput ? Known::kYes : Known::kNo;
  if (status.runs) runs_ = true;
}

Error SocketSession::status(SessionStatus& status) {
  const ExchangesWithin bound(answerTime());
  uint8_t replyType = 0;
  std::string record;
  Error error = controlExchange(endpoint_, kStatus, "", replyType, record);
  // On a failed exchange status is overwritten with what an empty record decodes to; only a good
  // record updates the flags.
  status = decodeStatusRecord(error.ok() ? record : std::string());
  if (error.ok()) noteRecord(status);
  return error;
}

Error SocketSession::waitQuiet(const WaitQuiet& request, QuietAnswer& answer, const CancelToken* cancel) {
  const ExchangesWithin bound(answerTime(request.waitMs));
  uint8_t replyType = 0;
  std::string payload;
  Error error = controlExchange(endpoint_, kWaitQuiet, encodeWaitQuiet(request), replyType, payload, cancel);
  if (!error.ok()) return error;
  QuietReply reply;
  // A reply of another type, or one that does not decode, is kMalformed; the outcome is cast
  // straight from the reply's number.
  if (replyType != kWaitQuiet || !decodeQuietReply(payload, reply))
    return makeError(ErrorKind::kMalformed, "malformed quiet-wait reply from session '" + endpoint_.name + "'",
                     endpoint_.name);
  answer.outcome = static_cast<QuietOutcome>(reply.outcome);
  answer.status = decodeStatusRecord(reply.status);
  answer.tailCursor = reply.tailCursor;
  answer.tail = std::move(reply.tail);
  noteRecord(answer.status);
  return error;
}

Error SocketSession::startRun(const RunStart& run, long long& typedCursor) {
  typedCursor = -1;
  // Until a status record or runRecords has shown the daemon keeps runs, the frame goes in as
  // plain input and typedCursor stays -1, as in the base class.
  if (!runs_) return input(run.frame);
  uint8_t replyType = 0;
  std::string reply;
  Error error = controlExchange(endpoint_, kRunInput, encodeRunStart(run), replyType, reply);
  if (!error.ok()) return error;
  if (reply.size() != 8)
    return makeError(ErrorKind::kMalformed, "malformed run reply from session '" + endpoint_.name + "'", endpoint_.name);
  typedCursor = decodeInt64(reply.data());
  return error;
}

Error SocketSession::runRecords(std::string& json) {
  uint8_t replyType = 0;
  Error error = controlExchange(endpoint_, kRuns, "", replyType, json);
  // A successful runs request shows the daemon keeps runs, so later startRun calls send kRunInput.
  if (error.ok()) runs_ = true;
  return error;
}

Error SocketSession::interruptRun(const std::string& token) {
  uint8_t replyType = 0;
  std::string reply;
  return controlExchange(endpoint_, kRunInterrupt, token, replyType, reply);
}

// The input's size in KiB becomes extra milliseconds of answer time (2048 KiB adds 2048 ms),
// capped at 2^30 so the count fits uint32_t.
Error SocketSession::input(const std::string& bytes, bool hidden) {
  // A long input takes its time to go over: a second more for every MiB.
  const ExchangesWithin bound(answerTime(static_cast<uint32_t>(std::min<size_t>(bytes.size() >> 10, 1u << 30))));
  uint8_t replyType = 0;
  std::string reply;
  // The sourced form is tried while support is kYes or still unknown; a refusal as an unknown
  // request falls through to plain input and sets kNo, so later calls skip the attempt.
  if (!inputSource().empty() && sourcedInput_ != Known::kNo) {
    std::string payload = encodeSourcedInputHead(hidden, inputSource());
    payload.reserve(payload.size() + bytes.size());  // a secret is copied once, into its place
    payload += bytes;
    Error error = controlExchange(endpoint_, kSourcedInput, payload, replyType, reply);
    // The payload may hold hidden input, so it is wiped on every path, before the error is looked
    // at.
    wipe(payload);
    if (!unknownRequest(error)) {
      if (error.ok()) sourcedInput_ = Known::kYes;
      return error;
    }
    sourcedInput_ = Known::kNo;  // an older daemon: nothing was typed; plain input it is
  }
  return controlExchange(endpoint_, hidden ? kHiddenInput : kInput, bytes, replyType, reply);
}

Error SocketSession::resize(const TerminalDimensions& size, TerminalDimensions& took) {
  const ExchangesWithin bound(answerTime());
  uint8_t replyType = 0;
  std::string reply;
  Error error = controlExchange(endpoint_, kResize,
                                terminalInfoPayload(size.rows, size.columns, size.pixelWidth, size.pixelHeight),
                                replyType, reply);
  // A failed exchange parses an empty reply and gets zeros; the pixel sizes asked for are copied
  // into took only when the reply named rows, since its text carries none.
  took = parseResizeReply(error.ok() ? reply : std::string());
  if (took.rows > 0) {
    took.pixelWidth = size.pixelWidth;
    took.pixelHeight = size.pixelHeight;
  }
  return error;
}

Error SocketSession::startRead(long long cursor, uint32_t waitMs, int& fd) {
  // waiting() holds only with waitMs > 0 and a daemon known to serve waiting reads; otherwise a
  // plain read goes out with just the cursor.
  const bool wait = waiting(waitMs);
  return sendRequest(endpoint_, wait ? kWaitRead : kReadOutput,
                     wait ? encodeWaitRead(WaitRead{kReadOutput, cursor, waitMs}) : encodeInt64(cursor), fd);
}

Error SocketSession::finishRead(int fd, const ChunkSink& sink, const CancelToken* cancel) {
  std::string head;  // the reply's cursor header, as it comes in
  bool headerTaken = false;
  auto payload = [&](const char* data, size_t length) {
    // The cursor header may come split across pieces, so it gathers in head until
    // kCursorReplyHeaderSize bytes are in; the rest of the piece that completes it goes on to
    // sink.bytes, and a false from sink.header stops the reply.
    if (!headerTaken) {
      const size_t take = std::min(length, kCursorReplyHeaderSize - head.size());
      head.append(data, take);
      data += take;
      length -= take;
      if (head.size() < kCursorReplyHeaderSize) return true;
      headerTaken = true;
      CursorReplyHeader header;
      decodeCursorReplyHeader(head, header);
      if (!sink.header(header)) return false;
    }
    return length == 0 || sink.bytes(data, length);
  };
  uint8_t replyType = 0;
  Error error = receiveReply(endpoint_, fd, replyType, payload, cancel);
  if (!error.ok()) return error;
  if (replyType == kWaitRead) waitRead_ = true;
  // A reply that ended before a whole header still hands the sink a default header; a sink that
  // refuses it makes the read kStopped.
  if (!headerTaken && !sink.header(CursorReplyHeader{})) return makeError(ErrorKind::kStopped, "", endpoint_.name);
  return Error{};
}

Error SocketSession::read(long long cursor, uint32_t waitMs, const ChunkSink& sink, const CancelToken* cancel) {
  // Only a wait actually sent adds to the answer time; a wait the daemon is not known to serve
  // adds nothing.
  const ExchangesWithin bound(answerTime(waiting(waitMs) ? waitMs : 0));
  int fd = -1;
  Error error = startRead(cursor, waitMs, fd);
  if (!error.ok()) return error;
  return finishRead(fd, sink, cancel);
}

Error SocketSession::tap(long long cursor, uint32_t waitMs, ExchangeReply& reply, const CancelToken* cancel) {
  const bool wait = waiting(waitMs);
  const ExchangesWithin bound(answerTime(wait ? waitMs : 0));
  uint8_t replyType = 0;
  std::string payload;
  Error error = controlExchange(endpoint_, wait ? kWaitRead : kSniff,
                                wait ? encodeWaitRead(WaitRead{kSniff, cursor, waitMs}) : encodeInt64(cursor),
                                replyType, payload, cancel);
  if (!error.ok()) return error;
  if (replyType == kWaitRead) waitRead_ = true;
  reply = parseExchange(payload);
  return Error{};
}

Error SocketSession::timeline(long long cursor, uint32_t waitMs, uint32_t maxBytes, TimelineReply& reply,
                              const CancelToken* cancel) {
  // A daemon that keeps a timeline serves waiting and limited reads of it.
  const bool wait = waitMs > 0 || maxBytes != 0;
  // Unlike read and tap, the request type here does not depend on waitRead_: any wait or byte
  // limit goes out as a waiting read.
  uint8_t replyType = 0;
  std::string payload;
  Error error = controlExchange(endpoint_, wait ? kWaitRead : kTimeline,
                                wait ? encodeWaitRead(WaitRead{kTimeline, cursor, waitMs, maxBytes}) : encodeInt64(cursor),
                                replyType, payload, cancel);
  // A daemon that refuses the type as unknown is reported as kUnsupported, its own text kept in
  // daemonText.
  if (unknownRequest(error)) {
    Error unsupported = makeError(ErrorKind::kUnsupported,
                                  "the daemon of '" + endpoint_.name + "' keeps no timeline (a kor older than this korctl)",
                                  endpoint_.name);
    unsupported.daemonText = error.text;
    return unsupported;
  }
  if (!error.ok()) return error;
  if (replyType == kWaitRead) waitRead_ = true;
  if (!parseTimelineReply(payload, reply))
    return makeError(ErrorKind::kMalformed, "malformed timeline reply from '" + endpoint_.name + "'", endpoint_.name);
  return Error{};
}

Error SocketSession::screen(bool attributes, ScreenImage& screen) {
  const ExchangesWithin bound(answerTime());
  uint8_t replyType = 0;
  std::string reply;
  // The request payload is one flag byte, kScreenAttributes or 0.
  const std::string flags(1, static_cast<char>(attributes ? kScreenAttributes : 0));
  Error error = controlExchange(endpoint_, kScreen, flags, replyType, reply);
  if (!error.ok()) {
    if (unknownRequest(error)) {
      Error unsupported = makeError(ErrorKind::kUnsupported,
                                    "the daemon of '" + endpoint_.name +
                                        "' does not answer screen requests (a kor older than this korctl)",
                                    endpoint_.name);
      unsupported.daemonText = error.text;
      return unsupported;
    }
    return error;
  }
  if (decodeScreenReply(reply, screen)) return Error{};
  return makeError(ErrorKind::kMalformed, "malformed screen reply from '" + endpoint_.name + "'", endpoint_.name);
}

Error SocketSession::kill() {
  // Bounded like the other calls, so a daemon that does not answer fails within kAnswerWithin.
  const ExchangesWithin bound(answerTime());
  uint8_t replyType = 0;
  std::string reply;
  return controlExchange(endpoint_, kKill, "", replyType, reply);
}

}  // namespace kor
