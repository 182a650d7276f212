#pragma once
// The bytes of the control protocol, for both sides: request codes, frame headers, integers,
// the header of cursor replies, exchange records and the screen. Pure, no I/O.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kor {

// Request types; any reply type but kErrorReply is success.
enum RequestType : uint8_t {
  kInput = 1,
  kResize = 2,
  kReadOutput = 3,
  kStatus = 4,
  kKill = 5,
  kSniff = 6,
  kHiddenInput = 7,
  kScreen = 8,
  kWaitRead = 9,
  kWaitQuiet = 10,
  kSourcedInput = 11,
  kTimeline = 12,
  kRunInput = 13,
  kRuns = 14,
  kRunInterrupt = 15,
};
constexpr uint8_t kErrorReply = 0x41;
// Requests that type into the terminal, and those whose bytes may be a secret.
inline bool carriesInput(uint8_t type) {
  return type == kInput || type == kHiddenInput || type == kSourcedInput || type == kRunInput;
}
inline bool mayCarrySecret(uint8_t type) { return type == kHiddenInput || type == kSourcedInput; }
// Replies claiming more than this are refused before anything is allocated.
constexpr uint32_t kMaxReplyLength = 256u * 1024 * 1024;

// A frame, the same in both directions: type byte, payload length (4 bytes, big-endian), payload.
constexpr size_t kFrameHeaderSize = 5;
struct FrameHeader {
  uint8_t type = 0;
  uint32_t length = 0;
};
std::string encodeFrameHeader(uint8_t type, uint32_t length);
FrameHeader decodeFrameHeader(const char* bytes);  // kFrameHeaderSize bytes

std::string encodeInt64(int64_t value);  // big-endian two's complement
int64_t decodeInt64(const char* bytes);
uint32_t decodeUint32(const char* bytes);  // big-endian

// Output reads and exchange reads answer with the next cursor (8 bytes), a flags byte and then
// their bytes. Flags: 0x01 the gap flag (the cursor had fallen out of what is retained), 0x02
// the session has ended (its shell is gone: no more output will come).
constexpr size_t kCursorReplyHeaderSize = 9;
constexpr uint8_t kReplyGap = 0x01;
constexpr uint8_t kReplyEnded = 0x02;
struct CursorReplyHeader {
  int64_t nextCursor = 0;
  bool gap = false;
  bool ended = false;
};
std::string encodeCursorReplyHeader(int64_t nextCursor, bool gap);
// False for a payload shorter than the header, which reads as next cursor 0 and gap clear.
bool decodeCursorReplyHeader(const std::string& payload, CursorReplyHeader& header);

// A waiting read (kWaitRead): the read it stands for (kReadOutput or kSniff, 1 byte), its
// cursor (8) and the longest wait in milliseconds (4), and, in the 17-byte form, the most
// bytes the reply may carry after its 9-byte header (4; 0 means no limit). The daemon answers
// it exactly as that read as soon as the reply would carry bytes (records) or a gap, or once
// the wait is over, or when the session ends. With a limit, an output reply carries at most
// that many bytes and its next cursor is where they end (not the head); an exchange reply
// carries the whole records that fit, and always at least one. A wait of 0 answers at once,
// so the 17-byte form is also a plain read with a limit.
// A daemon that serves it says so with the status field waitRead=1 (readLimit=1 for the
// limit; client/SessionStatus.h has the record's fields), and answers every output and exchange read with the reply type kWaitRead, so a
// command learns it from the first reply it gets either way, without asking anything a daemon
// of its own would not.
// A read whose reply would push the replies not yet taken by their clients past the daemon's
// cap is not refused: it waits its turn (first come, first served) until the replies before it
// have gone out, for up to 60 s, and only then gets an error reply.
constexpr size_t kWaitReadSize = 13;
constexpr size_t kLimitedWaitReadSize = 17;
struct WaitRead {
  uint8_t readType = kReadOutput;
  int64_t cursor = 0;
  uint32_t waitMs = 0;
  uint32_t maxBytes = 0;  // 0: no limit
};
// The 13-byte form without a limit, the 17-byte form with one.
std::string encodeWaitRead(const WaitRead& request);
WaitRead decodeWaitRead(const char* bytes, size_t length);  // kWaitReadSize or kLimitedWaitReadSize

// A quiet wait (kWaitQuiet): everything a command needs before it types, in one exchange. It
// waits until the output has been quiet for a while (or the shell is at its marked prompt),
// then answers with the status record and the newest output. Served by a daemon whose status
// record says waitQuiet=1. Request payload, 13 bytes, big-endian:
//   quietMs  (4) ready once no output has arrived for this long (0: ready at once)
//   waitMs   (4) the longest wait (the daemon waits at most 60 s)
//   tailMax  (4) how many of the newest output bytes the reply carries (0: none; at most 1 MiB)
//   flags    (1) kQuietOrPrompt: ready too as soon as the shell is at its marked prompt
//                (status field prompt=1), however recent the output; kQuietSinceAsked (below)
// Reply, of type kWaitQuiet, as soon as it is ready, when the wait is over, or when the
// session ends:
//   outcome      (1) a QuietOutcome
//   statusLength (4) then the status record, as a status request would answer it now
//   tailCursor   (8) the cursor of the first tail byte; the tail bytes follow to the end of
//                    the payload, up to the head (tailCursor + their number = headCursor)
constexpr size_t kWaitQuietSize = 13;
constexpr uint8_t kQuietOrPrompt = 0x01;
// kQuietSinceAsked: quiet counts from the request's arrival, not from the last output before it
// (a wait right after a key the program does not echo waits out its quiet period all the same).
constexpr uint8_t kQuietSinceAsked = 0x02;
enum QuietOutcome : uint8_t {
  kQuietReached = 0,   // quiet for quietMs
  kPromptReached = 1,  // the shell is at its marked prompt (asked for with kQuietOrPrompt)
  kWaitOver = 2,       // neither within waitMs
  kSessionEnded = 3,   // the session ended while waiting
};
struct WaitQuiet {
  uint32_t quietMs = 0;
  uint32_t waitMs = 0;
  uint32_t tailMax = 0;
  uint8_t flags = 0;
};
std::string encodeWaitQuiet(const WaitQuiet& request);
WaitQuiet decodeWaitQuiet(const char* bytes);  // kWaitQuietSize bytes
struct QuietReply {
  uint8_t outcome = kWaitOver;
  std::string status;  // the status record's text
  int64_t tailCursor = 0;
  std::string tail;
};
// Everything of the reply before the tail bytes.
std::string encodeQuietReplyHead(uint8_t outcome, const std::string& status, int64_t tailCursor);
// False for a payload too short for what it announces.
bool decodeQuietReply(const std::string& payload, QuietReply& reply);

// Input that says who typed it (kSourcedInput): flags (1 byte, kInputHidden for a secret), the
// length of the source's name (1 byte), the name ("write", "run", "attach", "mcp session_run":
// at most kMaxInputSourceLength printable ASCII bytes), then the bytes to type. The daemon serves
// it as kInput (kHiddenInput when hidden) and keeps the name with the input in its timeline and
// audit log. A daemon that serves it says so with the status field sourcedInput=1; an older one
// refuses the type ("unknown request type 11") without typing anything, and the client types the
// bytes again as a plain input, so both kinds of daemon work with both kinds of client.
constexpr const char* kSourcedInputField = "sourcedInput";
constexpr uint8_t kInputHidden = 0x01;
constexpr size_t kMaxInputSourceLength = 64;
constexpr size_t kMaxSourcedInputHead = 2 + kMaxInputSourceLength;
// What goes before the bytes (a name too long or not printable is cut and cleaned first).
std::string encodeSourcedInputHead(bool hidden, const std::string& source);
// The flags and the name; bytesAt is where the bytes to type begin. False for a payload too
// short for the name it announces.
bool decodeSourcedInputHead(const std::string& payload, bool& hidden, std::string& source, size_t& bytesAt);
// The name as the daemon keeps it: at most kMaxInputSourceLength bytes, printable ASCII, others
// as '?'.
std::string cleanInputSource(const std::string& source);

// The timeline (kTimeline): when things happened in the session, as records numbered in the
// order they happened (the timeline cursor; -1 is the oldest kept). Read like the exchange
// record: a plain read carries the cursor (8 bytes); a waiting read (kWaitRead) stands for it
// too, and with a limit its reply carries the whole records that fit, at least one. Reply: the
// cursor reply header (next timeline cursor, flags), then
//   covered (8)     the output cursor up to which the records sent give the times of the
//                   output: the head when the reply carries every record
//   rows, cols (2+2) the terminal's size before the first record kept
// and the records, each: kind (1), output cursor (8, the head when it happened), microseconds
// since the timeline began (8), body length (4), body:
//   'o' output from the cursor on came from then (no body; a burst of output has one)
//   'r' the terminal took a new size: rows (2), cols (2)
//   'i' input: flags (1, kInputHidden), source length (1), source, the bytes typed (none for
//       a secret)
//   'm' a marker: its text
// A reader skips records of a kind it does not know. A daemon that serves it says so with the
// status field timeline=N, N the wall-clock time the timeline began, in microseconds since the
// epoch.
constexpr const char* kTimelineField = "timeline";
enum TimelineKind : char {
  kTimelineOutput = 'o',
  kTimelineResize = 'r',
  kTimelineInput = 'i',
  kTimelineMarker = 'm',
};
struct TimelineRecord {
  char kind = kTimelineOutput;
  int64_t cursor = 0;
  int64_t micros = 0;
  int rows = 0;        // 'r'
  int cols = 0;
  bool hidden = false;  // 'i': a secret, whose bytes are not kept
  std::string source;  // 'i': who typed it
  std::string text;    // 'i': the bytes typed; 'm': the marker's text
};
constexpr size_t kTimelineReplyHeadSize = kCursorReplyHeaderSize + 12;
constexpr size_t kTimelineRecordHeadSize = 21;
std::string encodeTimelineReplyHead(int64_t nextCursor, bool gap, int64_t covered, int rows, int cols);
void appendTimelineRecord(std::string& out, const TimelineRecord& record);
size_t timelineRecordSize(const TimelineRecord& record);
struct TimelineReply {
  CursorReplyHeader header;
  int64_t covered = 0;
  int rows = 0;
  int cols = 0;
  std::vector<TimelineRecord> records;
};
// False for a payload shorter than its head; records are read while a whole one fits.
bool parseTimelineReply(const std::string& payload, TimelineReply& reply);

// What the records of a session (the exchange record, recordings) show for a secret, in place
// of its bytes.
constexpr const char* kHiddenInputText = "[hidden input]";

// Runs the daemon follows (a daemon that does, says runs=1 in its status record):
//  - kRunInput types a run's frame as input and keeps a record of the run: payload = the run
//    token (8 bytes), the frame's kind ('h' korctl's marks, 'o' the shell's own OSC 133 marks,
//    'm' marker lines), a flags byte (kRunPasted), the prompt ID's length (1) and the ID, the
//    source's length (1) and the source (who typed it, as sourced input names it), the
//    command's length (4) and the command, then the frame's bytes to the end. The reply, of type
//    kRunInput, holds the cursor the frame's collection starts at (8): the head when it was taken.
//  - kRuns, no payload: the records of the recent runs, JSON (RunRecords in the text layer).
//  - kRunInterrupt, the run token (8 bytes): types the interrupt only while that run's command
//    runs (it has started and not ended); an error reply says why not otherwise.
constexpr const char* kRunsField = "runs";
constexpr uint8_t kRunPasted = 0x01;
struct RunStart {
  std::string token;     // 8 lowercase hexadecimal digits
  char kind = 'm';
  bool pasted = false;
  std::string promptId;  // kind 'h'
  std::string source;    // who typed it ("run", "mcp session_run")
  std::string command;   // what the run runs, for the record
  std::string frame;     // what is typed
};
std::string encodeRunStart(const RunStart& run);
// False for a payload that is not one.
bool decodeRunStart(const std::string& payload, RunStart& run);

// The exchange record: one entry per transfer between the daemon and the terminal.
constexpr char kSentMark = '>';      // input written to the terminal; any other byte: output read
constexpr char kReceivedMark = '<';
struct ExchangeRecord {
  char direction = 0;
  std::string data;
};
// A record on the wire: direction byte, data length (4 bytes, big-endian), data.
constexpr size_t kExchangeRecordHeaderSize = 5;
void encodeExchangeRecordHeader(char* out, char direction, uint32_t length);  // 5 bytes
void appendExchangeRecord(std::string& out, const ExchangeRecord& record);

// A parsed exchange-read reply: the records in order, where to continue, and the gap flag.
struct ExchangeReply {
  std::vector<ExchangeRecord> records;
  long long nextCursor = 0;
  bool gap = false;
  bool ended = false;
};
// A payload shorter than 9 bytes gives no records, next cursor 0 and gap clear. Records are
// read while a whole one fits; the first that does not fit and everything after it are ignored.
ExchangeReply parseExchange(const std::string& payload);

// The status field of a daemon that answers its programs' queries to their terminal itself
// (device attributes, cursor position, window size, colours): attach and observe then keep
// the user's terminal from answering them again.
constexpr const char* kAnswersQueriesField = "answersQueries";

// The screen request: one byte of flags.
constexpr uint8_t kScreenAttributes = 0x01;  // rows carry colours and attributes as SGR sequences

// What a session's terminal shows.
struct ScreenImage {
  int64_t head = 0;  // the output cursor: the screen shows everything before it
  int64_t behind = 0;  // output bytes after head the model has not drawn yet
  int rows = 0;
  int cols = 0;
  int cursorRow = 0;  // from 0
  int cursorCol = 0;
  bool cursorVisible = true;
  bool alternate = false;          // a full-screen program's alternate screen is up
  std::vector<std::string> lines;  // one per row: UTF-8, trailing blanks trimmed
};

// The screen reply: head (8 bytes, signed), rows, cols, cursor row, cursor column (2 bytes
// each), a flags byte (0x01 alternate screen, 0x02 cursor visible), then per row a 4-byte
// length and the row's bytes, then the bytes behind (8 bytes; an older daemon's reply ends with
// the rows and is drawn to the end); all big-endian. Bytes after that are ignored.
std::string encodeScreenReply(const ScreenImage& image);
// False for a payload too short for what its header announces.
bool decodeScreenReply(const std::string& payload, ScreenImage& image);

}  // namespace kor
