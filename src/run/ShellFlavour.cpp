#include "run/ShellFlavour.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>

#include "base/FdIo.h"
#include "base/Paths.h"
#include "base/PrivateDir.h"
#include "text/FrameFacts.h"
#include "text/PromptMarks.h"
#include "text/SetupEcho.h"
#include "text/ShellEvents.h"

namespace kor {

std::string makeRunToken() {
  static const char digits[] = "0123456789abcdef";
  std::random_device device("/dev/urandom");
  std::string token;
  for (int i = 0; i < 8; ++i) token += digits[device() & 0xF];
  return token;
}

bool parseFramingContent(const std::string& content, ShellTraits& traits) {
  std::istringstream in(content);
  int paste, osc, status;
  if (!(in >> paste >> osc >> status)) return false;
  if (paste < 0 || osc < 0) return false;
  traits.pasteCapable = paste != 0;
  traits.oscMarks = osc != 0;
  traits.statusVar = status != 0;
  return true;
}

std::string framingContent(const ShellTraits& traits) {
  std::string text;
  text += traits.pasteCapable ? '1' : '0';
  text += ' ';
  text += traits.oscMarks ? '1' : '0';
  text += ' ';
  text += traits.statusVar ? '1' : '0';
  text += '\n';
  return text;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The shell's answer to a question of korctl's: the first word followed by digits or nothing and
// a line end. What the shell printed up to the end of the line after it is its own (its prompt);
// what comes later, the user's.
bool judgeAnswer(const std::string& text, const std::string& word, ShellTraits& traits) {
  for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
    size_t q = p + word.size();
    while (q < text.size() && isDigit(text[q])) ++q;
    if (q >= text.size() || (text[q] != '\r' && text[q] != '\n')) continue;
    traits.statusVar = q > p + word.size();
    const size_t lineEnd = text.find('\n', q);
    const size_t promptEnd = lineEnd == std::string::npos ? std::string::npos : text.find('\n', lineEnd + 1);
    traits.pasteCapable = traits.oscMarks = false;
    for (const ShellEvent& event : shellEventsOf(text.substr(0, promptEnd == std::string::npos ? text.size() : promptEnd + 1))) {
      if (event.kind == ShellEvent::kPasteOn || event.kind == ShellEvent::kPasteOff) traits.pasteCapable = true;
      if (event.kind == ShellEvent::kMark && event.letter == 'D' && !event.own) traits.oscMarks = true;
    }
    return true;
  }
  return false;
}

}  // namespace

bool judgeSetupEcho(const std::string& text, ShellTraits& traits) { return judgeAnswer(text, kSetupEcho, traits); }

bool judgeProbe(const std::string& text, const std::string& probeName, ShellTraits& traits) {
  return judgeAnswer(text, probeName + "=", traits);
}

size_t WordCounter::count(const std::string& text) {
  size_t p = resume;
  while ((p = text.find(word, p)) != std::string::npos) {
    ++seen;
    p += word.size();
    resume = p;
  }
  size_t tail = text.size() >= word.size() ? text.size() - word.size() + 1 : 0;
  if (tail > resume) resume = tail;
  return seen;
}

ShellReadiness readinessOf(const std::string& recent, bool setupAnswered) {
  ShellReadiness readiness;
  PromptMarks marks;
  for (const ShellEvent& event : shellEventsOf(recent)) {
    notePromptEvent(marks, event);
    if (event.kind == ShellEvent::kMark && !event.own) readiness.marks = true;
  }
  // The set-up line as typed: its echo still holds the unexpanded variable. The first one
  // counts: a prompt or a DEBUG trap may show the line's text again after its result.
  const size_t typed = setupAnswered ? std::string::npos : recent.find(kSetupEcho + "$status");
  const bool setupRuns = typed != std::string::npos && !hasSetupEcho(recent.substr(typed));
  readiness.busy = setupRuns || marks.lastMark == 'C' || marks.lineWaiting;
  // korctl's marks name every prompt with a count ("PID.N"); whether the shell also marks where
  // a command starts is its row's to say (dash marks its prompt alone). A prompt whose mark says
  // "frame" is one where the shell's own set-up writes around commands: they are framed.
  const bool atPrompt = !readiness.busy && (marks.lastMark == 'A' || marks.lastMark == 'B');
  readiness.hooks = atPrompt && !nextMarkId(marks.promptId).empty() && !marks.framePrompt;
  if (atPrompt) readiness.promptId = marks.promptId;
  readiness.oneLine = marks.oneLinePrompt;
  readiness.paste = marks.paste;
  readiness.pasteSinceEnd = marks.pasteSinceEnd;
  return readiness;
}

std::string statusReference(const ShellTraits& traits) { return traits.statusVar ? "$status" : "$?"; }

// ---- detection and the .framing file

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFramingReadLimit = 4096;

// Whether an open framing file can be trusted: a regular file of this user with one name that
// nobody else can write (another user who could write the control directory once may have left
// one that makes every run misread its result).
bool trustedFramingFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid() &&
         (info.st_mode & 022) == 0;
}

// Opens the framing file without following a symbolic link (and without blocking on a FIFO).
// One that cannot be trusted is not read; for writing it is replaced by a fresh file of ours.
// -1 when there is none to use.
int openFramingFile(const std::string& path, bool forWriting) {
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (forWriting ? (O_WRONLY | O_CREAT) : O_RDONLY);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd >= 0 && trustedFramingFile(fd)) return fd;
  if (fd >= 0) ::close(fd);
  if (!forWriting) return -1;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || unlink(path.c_str()) != 0) return -1;
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd >= 0 && trustedFramingFile(fd)) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

bool readFramingCache(const std::string& name, ShellTraits& traits) {
  int fd = openFramingFile(framingFilePath(name), false);
  if (fd < 0) return false;
  std::string content;
  char buffer[512];
  ssize_t n;
  while (content.size() < kFramingReadLimit && (n = ::read(fd, buffer, sizeof buffer)) > 0)
    content.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return parseFramingContent(content, traits);
}

void writeFramingCache(const std::string& name, const ShellTraits& traits) {
  ensurePrivateDir(controlDir());
  int fd = openFramingFile(framingFilePath(name), true);
  if (fd < 0) return;
  const std::string content = framingContent(traits);
  if (ftruncate(fd, 0) == 0 && fchmod(fd, 0600) == 0) writeFully(fd, content.data(), content.size());
  ::close(fd);
}

// Reads what follows cursor into chunk and appends it to text; false, with the failure noted,
// when the read failed.
static bool readOnto(SessionClient& session, long long cursor, OutputChunk& chunk, std::string& text,
                     std::vector<Error>& notes) {
  if (Error error = readChunk(session, cursor, 0, chunk); !error.ok()) {
    notes.push_back(error);
    return false;
  }
  text += chunk.data;
  return true;
}

bool scanSetupEcho(SessionClient& session, ShellTraits& traits, std::vector<Error>& notes) {
  long long cursor = 0;
  std::string text;
  SetupEchoSearch search;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  Clock::time_point foundAt;
  while (Clock::now() < deadline) {
    OutputChunk chunk;
    if (!readOnto(session, cursor, chunk, text, notes)) break;
    const auto t = Clock::now();
    const bool noNewOutput = chunk.nextCursor == cursor;
    if (!search.found) {
      if (!search.search(text)) {
        if (text.size() > 65536) break;
        if (noNewOutput) usleep(40000);
        cursor = chunk.nextCursor;
        continue;
      }
      foundAt = t;
    }
    if (noNewOutput || t >= foundAt + std::chrono::milliseconds(300)) break;
    cursor = chunk.nextCursor;
  }
  return search.found && judgeSetupEcho(text, traits);
}

ShellTraits probeShell(SessionClient& session, bool& answered, std::vector<Error>& notes) {
  answered = false;
  if (Error error = session.input(" set +o histexpand 2>/dev/null\n"); !error.ok()) notes.push_back(error);
  const std::string probeName = "KORCTL_OSCPROBE_" + makeRunToken();
  const std::string probeLine = " echo \"" + probeName + "=$status\"\n";
  SessionStatus status;
  if (Error error = session.status(status); !error.ok()) notes.push_back(error);
  const long long head = status.headCursor;
  std::string text;
  Error typed = session.input(probeLine);
  if (!typed.ok()) notes.push_back(typed);
  if (typed.ok()) {
    long long cursor = head > 0 ? head : 0;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    Clock::time_point settleAt;
    bool dSeen = false, echoed = false;
    WordCounter names(probeName);
    ShellEventReader reader;
    std::vector<ShellEvent> events;
    while (Clock::now() < deadline) {
      OutputChunk chunk;
      if (!readOnto(session, cursor, chunk, text, notes)) break;
      const auto t = Clock::now();
      events.clear();
      reader.feed(chunk.data, events);
      bool sawD = false;
      for (const ShellEvent& event : events) sawD |= event.kind == ShellEvent::kMark && event.letter == 'D' && !event.own;
      bool checkSettle = true;
      if (!dSeen && sawD) {
        dSeen = true;
        settleAt = t + std::chrono::milliseconds(400);
      } else if (!dSeen && !echoed) {
        if (names.count(text) >= 2) {
          echoed = true;
          settleAt = t + std::chrono::milliseconds(600);
        } else {
          checkSettle = false;
        }
      }
      if (checkSettle && (dSeen || echoed) && t >= settleAt) break;
      if (chunk.nextCursor == cursor) usleep(40000);
      cursor = chunk.nextCursor;
    }
    answered = dSeen || echoed;
  }
  ShellTraits traits;
  if (!judgeProbe(text, probeName, traits)) {
    // No answer line: what was seen still says something (a shell that printed marks).
    for (const ShellEvent& event : shellEventsOf(text)) {
      if (event.kind == ShellEvent::kPasteOn || event.kind == ShellEvent::kPasteOff) traits.pasteCapable = true;
      if (event.kind == ShellEvent::kMark && event.letter == 'D' && !event.own) traits.oscMarks = true;
    }
  }
  return traits;
}

ShellTraits detectShellTraits(SessionClient& session, std::vector<Error>& notes) {
  ShellTraits traits;
  // The file is written once the shell has answered: it has finished its set-up line.
  if (readFramingCache(session.name(), traits)) {
    traits.setupAnswered = true;
    return traits;
  }
  bool answered = scanSetupEcho(session, traits, notes);
  if (!answered) traits = probeShell(session, answered, notes);
  // A detection that never heard the shell (it was not answering yet, or a read failed)
  // would poison every later run on this session, so only an answer is remembered.
  if (answered) writeFramingCache(session.name(), traits);
  traits.setupAnswered = answered;
  return traits;
}

}  // namespace kor
