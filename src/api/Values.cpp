// The library's version, its error values and Cancel; and how the client's errors, run outcomes
// and status records become the library's values.
#include "api/Values.h"

#include "base/Cancellation.h"
#include "base/Version.h"

namespace korctl {

const char* version() { return kor::kVersion; }

// Gives each kind its lowercase name, used as the prefix in Status::toString. The final return
// covers a value outside the listed enumerators.
const char* errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNone: return "ok";
    case ErrorKind::kUnreachable: return "unreachable";
    case ErrorKind::kEnded: return "ended";
    case ErrorKind::kForeign: return "foreign";
    case ErrorKind::kIo: return "io";
    case ErrorKind::kNotAnswering: return "not_answering";
    case ErrorKind::kRefused: return "refused";
    case ErrorKind::kUnsupported: return "unsupported";
    case ErrorKind::kUsage: return "usage";
    case ErrorKind::kLoginPrompt: return "login_prompt";
    case ErrorKind::kTimedOut: return "timed_out";
    case ErrorKind::kCancelled: return "cancelled";
    case ErrorKind::kOtherProgram: return "other_program";
    case ErrorKind::kParked: return "parked";
    case ErrorKind::kNoMarks: return "no_marks";
    case ErrorKind::kFailed: return "failed";
  }
  return "failed";
}

Status::Status(ErrorKind kind, std::string message, std::string session)
    : kind_(kind), message_(std::move(message)), session_(std::move(session)) {}

// For kind kTimedOut and message "no prompt", this gives "timed_out: no prompt".
std::string Status::toString() const { return ok() ? "ok" : std::string(errorKindName(kind_)) + ": " + message_; }

// token_ holds a kor::CancelToken made here and deleted in the destructor. Each member casts it
// back to that type, and tokenOf does the same.
Cancel::Cancel() : token_(new kor::CancelToken) {}
Cancel::~Cancel() { delete static_cast<kor::CancelToken*>(token_); }
void Cancel::cancel() noexcept { static_cast<kor::CancelToken*>(token_)->cancel(); }
bool Cancel::cancelled() const noexcept { return static_cast<const kor::CancelToken*>(token_)->requested(); }

}  // namespace korctl

namespace kor {
namespace api {

namespace {

// Several client kinds fold into one library kind: kNoResponse joins kIo, while kStopped,
// kMalformed and kLocal join kFailed. kParked, kNoMarks and kOtherProgram never come from here;
// runStatus sets them from how a run ended.
korctl::ErrorKind kindOf(ErrorKind kind) {
  using K = korctl::ErrorKind;
  switch (kind) {
    case ErrorKind::kNone: return K::kNone;
    case ErrorKind::kUnreachable: return K::kUnreachable;
    case ErrorKind::kEnded: return K::kEnded;
    case ErrorKind::kForeign: return K::kForeign;
    case ErrorKind::kIo:
    case ErrorKind::kNoResponse: return K::kIo;
    case ErrorKind::kNotAnswering: return K::kNotAnswering;
    case ErrorKind::kRefused: return K::kRefused;
    case ErrorKind::kCancelled: return K::kCancelled;
    case ErrorKind::kUnsupported: return K::kUnsupported;
    case ErrorKind::kUsage: return K::kUsage;
    case ErrorKind::kLoginPrompt: return K::kLoginPrompt;
    case ErrorKind::kTimedOut: return K::kTimedOut;
    case ErrorKind::kStopped:
    case ErrorKind::kMalformed:
    case ErrorKind::kLocal:
    case ErrorKind::kFailed: return K::kFailed;
  }
  return K::kFailed;
}

// A newline goes in only when message already holds text, so appending several errors gives one
// block with no leading newline.
void appendLines(std::string& message, const Error& error) {
  for (const MessageLine& line : errorLines(error)) {
    if (!message.empty()) message += '\n';
    message += line.text;
  }
}

}  // namespace

// The message is built from the error's lines. When those give nothing, error.text is used
// instead, and the error's session is carried over.
korctl::Status toStatus(const Error& error) {
  if (error.ok()) return korctl::Status();
  std::string message;
  appendLines(message, error);
  if (message.empty()) message = error.text;
  return korctl::Status(kindOf(error.kind), message, error.session);
}

// The notes' lines come before the final error's. A named end overrides the error's kind. Any
// other end keeps the error's kind, but kNone becomes kFailed, so a run that did not run or run on
// never reports ok. For example, kTimedOut with an error of kind kIo gives kTimedOut.
korctl::Status runStatus(const RunOutcome& outcome) {
  if (outcome.end == RunEnd::kRan || outcome.end == RunEnd::kRunning) return korctl::Status();
  std::string message;
  for (const Error& note : outcome.notes) appendLines(message, note);
  appendLines(message, outcome.error);
  korctl::ErrorKind kind = kindOf(outcome.error.kind);
  switch (outcome.end) {
    case RunEnd::kTimedOut: kind = korctl::ErrorKind::kTimedOut; break;
    case RunEnd::kParked: kind = korctl::ErrorKind::kParked; break;
    case RunEnd::kNoMarks: kind = korctl::ErrorKind::kNoMarks; break;
    case RunEnd::kCancelled: kind = korctl::ErrorKind::kCancelled; break;
    case RunEnd::kOtherProgram: kind = korctl::ErrorKind::kOtherProgram; break;
    default:
      if (kind == korctl::ErrorKind::kNone) kind = korctl::ErrorKind::kFailed;
  }
  return korctl::Status(kind, message, outcome.error.session);
}

const CancelToken* tokenOf(const korctl::Cancel* cancel) {
  // A null Cancel gives a null token, which the waits treat as work that is never called off.
  return cancel ? static_cast<const CancelToken*>(cancel->token()) : nullptr;
}

korctl::Info infoOf(const SessionStatus& status) {
  korctl::Info info;
  info.name = status.name;
  info.host = status.host;
  info.ended = status.ended;
  info.connected = status.connected;
  info.pid = status.pid;
  info.shellPid = status.shellPid;
  info.headCursor = status.headCursor;
  info.tailCursor = status.tailCursor;
  info.inputCursor = status.inputCursor;
  info.rows = status.rows;
  info.cols = status.cols;
  info.foreground = status.foreground;
  // The judgements atPrompt, shellHasTerminal and terminalEchoes are worked out here from the
  // record. They are not copied fields.
  info.atPrompt = atPrompt(status);
  info.shellHasTerminal = shellHasTerminal(status);
  info.echoesInput = terminalEchoes(status);
  // When no last status is recorded, lastStatus is -1.
  info.lastStatus = status.lastStatus.value_or(-1);
  info.endedReason = status.endedReason;
  info.record = status.record;
  return info;
}

}  // namespace api
}  // namespace kor
