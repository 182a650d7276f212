#pragma once
// The session's recording appended, as it happens, to a file only its owner can read (kor
// --audit): an asciicast v2 recording of the output, the resizes and every input with a marker
// naming the client that typed it (secrets as "[hidden input]"). Events gather in memory and go
// out as whole lines, input and markers at once and output within kAuditFlushEvery, so a daemon
// that crashes or is killed leaves a log that ends at a whole event and lacks at most its last
// moments. One file is appended to across sessions (its header's time stays time 0); given a
// directory, each session writes files of its own there, a new one (with a header of its own)
// once the current one has reached the rotation size.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/Asciicast.h"

namespace kor {

constexpr auto kAuditFlushEvery = std::chrono::milliseconds(100);
// Output gathered beyond this goes out at once.
constexpr size_t kAuditFlushBytes = 256 * 1024;

struct AuditLog {
  int fd = -1;  // -1: no audit log
  std::string path;       // the file written now
  std::string directory;  // given a directory: where its files go ("" for a file)
  std::string baseName;   // the files' name there, before the number and ".cast"
  int fileNumber = 1;
  size_t rotateBytes = 0;
  size_t fileBytes = 0;   // the size of the file written now
  int64_t startWallMicros = 0;  // the wall-clock time of the timeline's time 0
  CastHeader header;            // the header a new file gets (its size and time set anew)
  CastWriter writer;
  std::string pending;  // events not written yet, the open output event last
  std::chrono::steady_clock::time_point flushBy = std::chrono::steady_clock::time_point::max();
  std::string error;    // why the last write failed, "" while writing works
  size_t lostBytes = 0; // events dropped since writing failed
};

// Opens the audit log at path before the daemon detaches, so a problem stops `open` with its
// reason (raises std::runtime_error). A file is created 0600, or appended to when it is an
// asciicast recording of this user that nobody else can read, ending with a whole line; a
// directory (path ending in '/', or one that exists) is created 0700 when missing and must be
// this user's and private, and gets a new file NAME-TIME.cast. The file is locked for the
// daemon's life: two sessions never write one log. header gives the session's size, title,
// shell and terminal; startWallMicros the wall-clock time of the timeline's time 0.
AuditLog openAuditLog(const std::string& path, size_t rotateBytes, const std::string& sessionName,
                      const CastHeader& header, int64_t startWallMicros);

// Writes what is pending (whole events); with the terminal's size for the header of the next
// file, should this one have reached its rotation size.
void flushAudit(AuditLog& log, int rows, int cols);
// Flushes when the moment has come or enough output has gathered.
void keepAudit(AuditLog& log, std::chrono::steady_clock::time_point now, int rows, int cols);
// Output was added to pending: it goes out within kAuditFlushEvery.
void auditOutputPending(AuditLog& log, std::chrono::steady_clock::time_point now);
// Ends the recording (an unfinished character written as U+FFFD), writes it and closes the file.
void closeAudit(AuditLog& log);

}  // namespace kor
