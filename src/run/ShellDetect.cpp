/*
 * Decides a session's ShellTraits in three steps: the cached framing file, then the shell's setup
 * echo found in its output from cursor 0, and last a probe line typed into the shell whose answer
 * is judged. Only a detection that heard the shell is written back to the cache. The cache file is
 * opened without following links and only as a regular file with one link. Reads stop once 4096
 * bytes are in, so at most one 512-byte buffer beyond that.
 */
#include "run/ShellDetect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "base/FdIo.h"
#include "base/Paths.h"
#include "base/PrivateDir.h"
#include "run/MarkerFrame.h"
#include "run/OscFrame.h"

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFramingReadLimit = 4096;

// Opens the framing file without following a symbolic link (and without blocking on a FIFO);
// only a regular file with exactly one link is accepted. -1 otherwise.
int openFramingFile(const std::string& path, bool forWriting) {
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (forWriting ? (O_WRONLY | O_CREAT) : O_RDONLY);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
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
  // The control directory must exist before the open, since O_CREAT creates only the file.
  ensurePrivateDir(controlDir());
  int fd = openFramingFile(framingFilePath(name), true);
  if (fd < 0) return;
  const std::string content = framingContent(traits);
  // The file is truncated only here, after the checks in openFramingFile pass, so a rejected file
  // is never truncated; fchmod sets 0600 on a file that already existed too.
  if (ftruncate(fd, 0) == 0 && fchmod(fd, 0600) == 0) writeFully(fd, content.data(), content.size());
  ::close(fd);
}

bool scanSetupEcho(SessionClient& session, ShellTraits& traits, std::vector<Error>& notes) {
  long long cursor = 0;
  std::string text;
  SetupEchoSearch search;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  Clock::time_point foundAt;
  while (Clock::now() < deadline) {
    OutputChunk chunk;
    if (Error error = readChunk(session, cursor, 0, chunk); !error.ok()) {
      notes.push_back(error);
      break;
    }
    text += chunk.data;
    const auto t = Clock::now();
    const bool noNewOutput = chunk.nextCursor == cursor;
    if (!search.found) {
      if (!search.search(text)) {
        // The search gives up after 64 KiB of output without a match.
        if (text.size() > 65536) break;
        // Pauses 40 ms only when nothing new came, so a busy stream is read at once.
        if (noNewOutput) usleep(40000);
        cursor = chunk.nextCursor;
        continue;
      }
      foundAt = t;
    }
    // Once found, reading goes on until the output stops or 300 ms pass, so the lines after the
    // echo are in text for judgeSetupEcho.
    if (noNewOutput || t >= foundAt + std::chrono::milliseconds(300)) break;
    cursor = chunk.nextCursor;
  }
  if (!search.found) return false;
  traits = judgeSetupEcho(text);
  return true;
}

ShellTraits probeShell(SessionClient& session, bool& answered, std::vector<Error>& notes) {
  answered = false;
  // A failed input is noted, and the probe is typed anyway.
  if (Error error = session.input(" set +o histexpand 2>/dev/null\n"); !error.ok()) notes.push_back(error);
  const std::string probeName = "KORCTL_OSCPROBE_" + makeRunToken();
  const std::string probeLine = " echo \"" + probeName + "=$status\"\n";
  long long head = -1;
  // Reading starts at the head cursor taken before the probe is typed; a failed lookup or a head
  // of 0 reads from cursor 0.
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
      if (Error error = readChunk(session, cursor, 0, chunk); !error.ok()) {
        notes.push_back(error);
        break;
      }
      text += chunk.data;
      const auto t = Clock::now();
      OscMark mark;
      bool checkSettle = true;
      // A D mark settles after 400 ms. Otherwise, seeing the probe name twice (the typed line's
      // echo and the echo's own output) settles after 600 ms; until either happens, no settle time
      // is checked.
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
    // judgeProbe still runs on whatever text arrived, even when the shell never answered.
    answered = dSeen || echoed;
  }
  return judgeProbe(text, probeName);
}

ShellTraits detectShellTraits(SessionClient& session, std::vector<Error>& notes) {
  ShellTraits traits;
  // A cache hit skips both scanning and typing.
  if (readFramingCache(session.name(), traits)) return traits;
  bool answered = scanSetupEcho(session, traits, notes);
  // The probe types into the shell, so it runs only when the setup echo was not found.
  if (!answered) traits = probeShell(session, answered, notes);
  // A detection that never heard the shell (it was not answering yet, or a read failed)
  // would poison every later run on this session, so only an answer is remembered.
  if (answered) writeFramingCache(session.name(), traits);
  return traits;
}

}  // namespace kor
