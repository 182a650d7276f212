#include "run/ShellFlavour.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "base/FdIo.h"
#include "base/Paths.h"
#include "base/PrivateDir.h"
#include "run/MarkerFrame.h"
#include "run/OscFrame.h"
#include "text/PromptMarks.h"

namespace kor {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether word is followed by a digit somewhere in text.
bool wordThenDigit(const std::string& text, const std::string& word) {
  for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
    size_t q = p + word.size();
    if (q < text.size() && isDigit(text[q])) return true;
  }
  return false;
}

}  // namespace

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

bool showsPasteSwitch(const std::string& text) { return text.find("\x1b[?2004") != std::string::npos; }

bool shellLooksBusy(const std::string& recent, bool setupAnswered) {
  // The set-up line as typed: its echo still holds the unexpanded variable. The first one
  // counts: a prompt or a DEBUG trap may show the line's text again after its result.
  const size_t typed = setupAnswered ? std::string::npos : recent.find(kSetupEcho + "$status");
  if (typed != std::string::npos && !hasSetupEcho(recent.substr(typed))) return true;
  char last = 0;
  bool lineWaiting = false;  // korctl's own prompt said a typed line waits for the shell
  OscMark mark;
  for (size_t from = 0;;) {
    size_t at = recent.find("\x1b]133;", from);
    if (at == std::string::npos || at + 6 >= recent.size()) break;
    if (findOscMark(recent, at, recent[at + 6], mark, true) && mark.start == at) {
      last = recent[at + 6];
      const size_t terminator = recent[mark.end - 1] == '\a' ? 1 : 2;
      const int news = lineWaitingNews(recent.data() + at + 2, mark.end - terminator - at - 2);
      if (news >= 0) lineWaiting = news == 1;
    }
    from = at + 1;
  }
  return last == 'C' || lineWaiting;
}

// What the shell's reaction shows: $status expanded to digits after statusWord, paste-mode
// switches, an OSC 133 D mark.
static ShellTraits judgeReaction(const std::string& text, const std::string& statusWord) {
  ShellTraits traits;
  OscMark mark;
  traits.statusVar = wordThenDigit(text, statusWord);
  traits.pasteCapable = showsPasteSwitch(text);
  traits.oscMarks = findOscMark(text, 0, 'D', mark);
  return traits;
}

ShellTraits judgeSetupEcho(const std::string& text) { return judgeReaction(text, kSetupEcho); }

ShellTraits judgeProbe(const std::string& text, const std::string& probeName) {
  return judgeReaction(text, probeName + "=");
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

// ---- the frame's words

namespace {

std::string hexByte(unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string{'%', digits[c >> 4], digits[c & 0xF]};
}

}  // namespace

std::string evalWord(const std::string& cmd, PasteWord style) {
  std::string word;
  if (style == PasteWord::kFishUnescape) {
    // Inside fish's double quotes only '"', '$' and '\' are special; '\'' is encoded too, since
    // the paste handles each one on its own, every control byte, so the paste is one line, and
    // every byte past ASCII, which the decoder takes only encoded.
    for (char c : cmd) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7f || c == '"' || c == '$' || c == '\\' || c == '\'' || c == '%') word += hexByte(u);
      else word += c;
    }
    return "(string unescape --style=url -- \"" + word + "\" | string collect)";
  }
  word = "'";
  for (char c : cmd) {
    if (c == '\'') word += "'\"'\"'";
    else if (c == '\\') word += "'\"\\\\\"'";
    else word += c;
  }
  return word + "'";
}

std::string statusReference(const ShellTraits& traits) { return traits.statusVar ? "$status" : "$?"; }

std::string pasteLead(PasteWord style) { return style == PasteWord::kFishUnescape ? " " : ""; }

PasteWord pasteWordFor(const StatusMap& status) {
  const auto foreground = status.find("foreground");
  return foreground != status.end() && foreground->second == "fish" ? PasteWord::kFishUnescape : PasteWord::kQuoted;
}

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
  if (!search.found) return false;
  traits = judgeSetupEcho(text);
  return true;
}

ShellTraits probeShell(SessionClient& session, bool& answered, std::vector<Error>& notes) {
  answered = false;
  if (Error error = session.input(" set +o histexpand 2>/dev/null\n"); !error.ok()) notes.push_back(error);
  const std::string probeName = "KORCTL_OSCPROBE_" + makeRunToken();
  const std::string probeLine = " echo \"" + probeName + "=$status\"\n";
  long long head = -1;
  if (Error error = statusNumber(session, "headCursor", head); !error.ok()) notes.push_back(error);
  std::string text;
  Error typed = session.input(probeLine);
  if (!typed.ok()) notes.push_back(typed);
  if (typed.ok()) {
    long long cursor = head > 0 ? head : 0;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    Clock::time_point settleAt;
    bool dSeen = false, echoed = false;
    size_t dResume = 0;
    WordCounter names(probeName);
    while (Clock::now() < deadline) {
      OutputChunk chunk;
      if (!readOnto(session, cursor, chunk, text, notes)) break;
      const auto t = Clock::now();
      OscMark mark;
      bool checkSettle = true;
      if (!dSeen && findOscMark(text, dResume, 'D', mark, dResume)) {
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
  return judgeProbe(text, probeName);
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
