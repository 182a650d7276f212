/*
 * Writes the session's asciicast audit log. openAuditLog chooses file or directory mode, checks
 * and locks the file, and sets the writer's origin from the file's header timestamp. Event text
 * gathers in log.pending; auditOutputPending and keepAudit decide when flushAudit writes it, and
 * closeAudit finishes the recording and closes the file. A failed write records log.error and
 * counts lostBytes, and the next successful write begins with a marker saying how much was lost.
 * In directory mode, flushAudit moves on to a new numbered file once the current one reaches
 * rotateBytes.
 */
#include "kor/AuditLog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

#include "base/FdIo.h"
#include "base/PrivateDir.h"
#include "kor/Timeline.h"

namespace kor {

namespace {

using Clock = std::chrono::steady_clock;

// errno is read when this is called, so it must come straight after the failing call, before
// anything else can change errno.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

bool endsWithSlash(const std::string& path) { return !path.empty() && path.back() == '/'; }

// "NAME-20250102T030405Z": the files of a session started then.
std::string fileBaseName(const std::string& sessionName, int64_t wallMicros) {
  // Integer division drops the microseconds, and gmtime_r gives a UTC stamp without shared static
  // state.
  const time_t seconds = static_cast<time_t>(wallMicros / 1000000);
  struct tm utc;
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return sessionName + "-" + stamp;
}

// The timestamp of an asciicast v2 header line, or -1 when the line is no such header.
int64_t headerTimestamp(const std::string& line) {
  // Both spacings of the version key are accepted; the line must also start with '{' and have a
  // timestamp key, or -1 is returned.
  if (line.find("\"version\": 2") == std::string::npos && line.find("\"version\":2") == std::string::npos) return -1;
  const size_t key = line.find("\"timestamp\":");
  if (line.empty() || line[0] != '{' || key == std::string::npos) return -1;
  // 12 is the length of "\"timestamp\":"; spaces after the colon are skipped. For `{"version": 2,
  // "timestamp": 42}` this reads 42.
  size_t at = key + 12;
  while (at < line.size() && line[at] == ' ') ++at;
  int64_t value = 0;
  size_t digits = 0;
  // At most 18 digits are read, so the value always fits in int64_t; a sign or quote in place of
  // the first digit yields -1.
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 18; ++at, ++digits)
    value = value * 10 + (line[at] - '0');
  return digits > 0 ? value : -1;
}

// The first line of an open file and whether it ends with a line end (or is empty).
void inspectFile(int fd, const std::string& path, std::string& firstLine, bool& wholeLines) {
  char buffer[4096];
  // Only the first 4096 bytes are read, so a longer first line is cut at that length.
  const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
  if (got < 0) throw std::runtime_error(failure("cannot read audit log " + path));
  firstLine.assign(buffer, static_cast<size_t>(got));
  firstLine = firstLine.substr(0, firstLine.find('\n'));
  struct stat st;
  if (fstat(fd, &st) != 0) throw std::runtime_error(failure("cannot read audit log " + path));
  // Defaults to a line end, so an empty file counts as ending with a whole line.
  char last = '\n';
  if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1)
    throw std::runtime_error(failure("cannot read audit log " + path));
  wholeLines = last == '\n';
}

// Opens (creating with mode 0600) the file at path for appending, refusing links, another
// user's files and files others can read; locks it. -1 with errno EEXIST when exclusive and the
// file exists.
int openLogFile(const std::string& path, bool exclusive) {
  // O_NOFOLLOW refuses a symbolic link as the file itself, and O_APPEND makes every write land at
  // the current end. O_EXCL is used only for directory files, where an existing name means trying
  // the next number.
  const int flags = O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  const int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) {
    if (exclusive && errno == EEXIST) return -1;
    throw std::runtime_error(failure("cannot open audit log " + path));
  }
  struct stat st;
  std::string problem;
  if (fstat(fd, &st) != 0) problem = failure("cannot use audit log " + path);
  else if (!S_ISREG(st.st_mode)) problem = "audit log " + path + " is not a regular file";
  else if (st.st_uid != geteuid()) problem = "audit log " + path + " belongs to uid " + std::to_string(st.st_uid);
  else if (st.st_mode & 077) problem = "audit log " + path + " can be read or written by others (chmod 600 it)";
  else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    problem = errno == EWOULDBLOCK ? "audit log " + path + " is being written by another session"
                                   : failure("cannot lock audit log " + path);
  // The descriptor is closed before throwing, so a refused file is neither leaked nor kept locked.
  if (!problem.empty()) {
    close(fd);
    throw std::runtime_error(problem);
  }
  return fd;
}

// Time 0 of a file whose header says `timestamp`, in the timeline's microseconds.
int64_t originFor(const AuditLog& log, int64_t timestamp) { return timestamp * 1000000 - log.startWallMicros; }

std::string nthFilePath(const AuditLog& log, int number) {
  // Number 1 has no suffix, so files go NAME-TIME.cast, NAME-TIME-2.cast, NAME-TIME-3.cast.
  return log.directory + "/" + log.baseName + (number > 1 ? "-" + std::to_string(number) : "") + ".cast";
}

// A new file in the directory, its header written: time 0 is the whole second it starts in.
void startDirectoryFile(AuditLog& log, int64_t wallMicros) {
  int fd = -1;
  // openLogFile throws on every error except an existing file, so this loop only steps past
  // numbers already taken.
  for (;; ++log.fileNumber) {
    fd = openLogFile(nthFilePath(log, log.fileNumber), true);
    if (fd >= 0) break;
  }
  log.fd = fd;
  log.path = nthFilePath(log, log.fileNumber);
  // The header holds whole seconds, so time 0 is at or before wallMicros. With startWallMicros
  // 1000500000 and timestamp 1000, the origin is 1000000000 − 1000500000 = −500000.
  log.header.timestamp = wallMicros / 1000000;
  log.writer = CastWriter{};
  log.writer.origin = originFor(log, log.header.timestamp);
  const std::string head = castHeaderLine(log.header);
  log.fileBytes = 0;
  if (!writeFully(log.fd, head.data(), head.size())) throw std::runtime_error(failure("cannot write audit log " + log.path));
  log.fileBytes = head.size();
}


}  // namespace

AuditLog openAuditLog(const std::string& path, size_t rotateBytes, const std::string& sessionName,
                      const CastHeader& header, int64_t startWallMicros) {
  AuditLog log;
  log.rotateBytes = rotateBytes;
  log.header = header;
  log.startWallMicros = startWallMicros;
  struct stat st;
  // A trailing slash means a directory even when it does not exist yet.
  const bool isDirectory = endsWithSlash(path) || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  if (isDirectory) {
    log.directory = path;
    while (log.directory.size() > 1 && endsWithSlash(log.directory)) log.directory.pop_back();
    if (int error = makePrivateDir(log.directory))
      throw std::runtime_error("cannot create audit directory " + log.directory + ": " + std::strerror(error));
    const std::string problem = privateDirProblem(log.directory, false);
    if (!problem.empty()) throw std::runtime_error("audit directory: " + problem);
    log.baseName = fileBaseName(sessionName, startWallMicros);
    startDirectoryFile(log, startWallMicros);
    return log;
  }
  log.path = path;
  log.fd = openLogFile(path, false);
  std::string firstLine;
  bool wholeLines = true;
  try {
    inspectFile(log.fd, path, firstLine, wholeLines);
    // A file with nothing before its first line end (for example a new, empty file) gets a fresh
    // header, timed at the session's start.
    if (firstLine.empty()) {
      log.header.timestamp = startWallMicros / 1000000;
      const std::string head = castHeaderLine(log.header);
      if (!writeFully(log.fd, head.data(), head.size())) throw std::runtime_error(failure("cannot write audit log " + path));
    } else {
      // An existing recording keeps its own header time, so this session's events are timed from
      // that file's time 0.
      log.header.timestamp = headerTimestamp(firstLine);
      if (log.header.timestamp < 0)
        throw std::runtime_error("audit log " + path + " is not an asciicast v2 recording (give a new file or a directory)");
      if (!wholeLines)
        throw std::runtime_error("audit log " + path + " ends in the middle of a line (move it aside, or give a directory)");
    }
  } catch (...) {
    close(log.fd);
    throw;
  }
  log.writer.origin = originFor(log, log.header.timestamp);
  // Rotation counts from the file's current size; if fstat fails, fileBytes stays 0.
  if (fstat(log.fd, &st) == 0) log.fileBytes = static_cast<size_t>(st.st_size);
  return log;
}

namespace {

// Writes the pending events, whole.
void writePending(AuditLog& log) {
  // The open output event is closed into pending first, so what gets written ends at a whole
  // event. Resetting flushBy lets the next output set a new deadline.
  castCloseOutput(log.writer, log.pending);
  log.flushBy = Clock::time_point::max();
  if (log.pending.empty()) return;
  if (!log.error.empty()) {
    // Writing failed before: say what was lost, in the log itself, once it takes writes again.
    std::string note;
    castMarker(log.writer, log.writer.origin + log.writer.last,
               "audit log: " + std::to_string(log.lostBytes) + " bytes of events lost (" + log.error + ")", note);
    // The loss note goes before the new events, so it appears at the point in the log where the
    // gap is.
    log.pending.insert(0, note);
  }
  if (writeFully(log.fd, log.pending.data(), log.pending.size())) {
    log.fileBytes += log.pending.size();
    log.error.clear();
    log.lostBytes = 0;
  } else {
    // On failure the pending events are dropped below and only their size is kept in lostBytes.
    // The non-empty error also holds off rotation.
    log.error = std::strerror(errno);
    log.lostBytes += log.pending.size();
  }
  log.pending.clear();
}

}  // namespace

void flushAudit(AuditLog& log, int rows, int cols) {
  if (log.fd < 0) return;
  writePending(log);
  // Rotation happens only in directory mode, once the current file has reached rotateBytes, and
  // only after a write that succeeded.
  if (log.directory.empty() || log.fileBytes < log.rotateBytes || !log.error.empty()) return;
  close(log.fd);
  log.fd = -1;
  // The next file's header gets the terminal size at the moment of rotation.
  log.header.rows = rows;
  log.header.cols = cols;
  ++log.fileNumber;
  try {
    startDirectoryFile(log, wallClockMicros());
  } catch (const std::exception& error) {
    log.error = error.what();  // the status record tells; the session goes on without its log
    log.fd = -1;
  }
}

void keepAudit(AuditLog& log, Clock::time_point now, int rows, int cols) {
  // A flush happens either when the time deadline passes or when 256 KiB of events have gathered,
  // whichever comes first.
  if (log.fd >= 0 && (now >= log.flushBy || log.pending.size() >= kAuditFlushBytes)) flushAudit(log, rows, cols);
}

void auditOutputPending(AuditLog& log, Clock::time_point now) {
  // Only the first output after a flush sets the deadline, so later output cannot push it back.
  // Output at 0 ms and at 80 ms is written at 100 ms.
  if (log.flushBy == Clock::time_point::max()) log.flushBy = now + kAuditFlushEvery;
}

void closeAudit(AuditLog& log) {
  if (log.fd < 0) return;
  // castFinish adds the closing events to pending so the final writePending writes them with the
  // rest.
  castFinish(log.writer, log.pending);
  writePending(log);
  close(log.fd);
  log.fd = -1;
}

}  // namespace kor
