/*
 * Tests the audit log, which writes a session's events as an asciicast v2 recording. Each test
 * opens a log through the fixture, which fixes the session name and start time. It then queues
 * events into the log's pending text with the cast functions and drives writing with keepAudit,
 * flushAudit and closeAudit. The checks cover flush timing, appending to an existing recording,
 * refusing unsuitable files, rotating files within a directory, and counting events lost to write
 * failures.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "PrivateHome.h"
#include "kor/AuditLog.h"

using namespace kor;

namespace {

using Clock = std::chrono::steady_clock;

class AuditLogTest : public PrivateHome {
 protected:
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  AuditLog open(const std::string& path, size_t rotate = 1 << 20) {
    CastHeader header;
    header.title = "s";
    // The start is in microseconds: 1700000000 s plus 0.25 s. The header carries the whole second,
    // so every event time gains 0.25 s; for example, 1000000 µs is written as 1.250000.
    return openAuditLog(path, rotate, "s", header, 1700000000250000);
  }
  std::string refusal(const std::string& path) {
    try {
      AuditLog log = open(path);
      // Closing releases the log, so a later open of the same path is not refused as shared. The
      // helper returns an empty string when the open succeeds.
      closeAudit(log);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "";
  }
};

}  // namespace

TEST_F(AuditLogTest, OutputGoesOutWithinItsFlushTimeAndInputAtOnce) {
  const std::string path = home + "/audit.cast";
  AuditLog log = open(path);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string header = read(path);
  EXPECT_EQ(header.rfind("{\"version\": 2,", 0), 0u);
  EXPECT_NE(header.find("\"timestamp\": 1700000000"), std::string::npos);

  const Clock::time_point now = Clock::now();
  // Time 0 is the whole second the session started in: a second into the session is 1.25 s.
  castOutput(log.writer, 1000000, "hello", 5, log.pending);
  // This marks when pending output started waiting, so keepAudit writes it only once
  // kAuditFlushEvery has passed since then; half the interval leaves the file unchanged.
  auditOutputPending(log, now);
  keepAudit(log, now + kAuditFlushEvery / 2, 24, 80);
  EXPECT_EQ(read(path), header);  // not yet
  keepAudit(log, now + kAuditFlushEvery, 24, 80);
  EXPECT_EQ(read(path), header + "[1.250000, \"o\", \"hello\"]\n");

  castOutput(log.writer, 1100000, "wor", 3, log.pending);
  castInput(log.writer, 1200000, "write", "x", false, log.pending);
  // The pending text now holds an unfinished output event and an input event. A flush ends the
  // output event first, so "wor" keeps its own time ahead of the input marker.
  flushAudit(log, 24, 80);  // what input does at once: the open output event is ended first
  closeAudit(log);
  EXPECT_EQ(read(path), header + "[1.250000, \"o\", \"hello\"]\n[1.350000, \"o\", \"wor\"]\n"
                        "[1.450000, \"m\", \"input from write\"]\n[1.450000, \"i\", \"x\"]\n");
}

TEST_F(AuditLogTest, AnExistingRecordingIsAppendedToWithItsOwnTimeZero) {
  const std::string path = home + "/audit.cast";
  // The existing recording starts at 1699999990 while this session starts at 1700000000.25, so
  // this session's events are offset by 10.25 s.
  writeFile(path, "{\"version\": 2, \"width\": 80, \"height\": 24, \"timestamp\": 1699999990}\n[0.5, \"o\", \"x\"]\n");
  AuditLog log = open(path);
  castMarker(log.writer, 0, "started", log.pending);  // time 0 of this session is 10.25 s into that recording
  closeAudit(log);
  EXPECT_NE(read(path).find("\n[10.250000, \"m\", \"started\"]\n"), std::string::npos);
}

TEST_F(AuditLogTest, RefusesWhatItMustNotWriteTo) {
  writeFile(home + "/notes.txt", "shopping list\n");
  EXPECT_NE(refusal(home + "/notes.txt").find("is not an asciicast v2 recording"), std::string::npos);
  // The last line has no newline, so appending would join onto a broken event.
  writeFile(home + "/torn.cast", "{\"version\": 2, \"width\": 80, \"height\": 24, \"timestamp\": 1}\n[0.5, \"o\"");
  EXPECT_NE(refusal(home + "/torn.cast").find("ends in the middle of a line"), std::string::npos);
  // Mode 0644 lets others read the file, which is refused even though the file is empty.
  writeFile(home + "/open.cast", "", 0644);
  EXPECT_NE(refusal(home + "/open.cast").find("can be read or written by others"), std::string::npos);
  // The path is a symlink, so opening it fails.
  ASSERT_EQ(symlink((home + "/elsewhere").c_str(), (home + "/link.cast").c_str()), 0);
  EXPECT_NE(refusal(home + "/link.cast").find("cannot open audit log"), std::string::npos);
  // One session at a time writes a log.
  AuditLog first = open(home + "/shared.cast");
  EXPECT_NE(refusal(home + "/shared.cast").find("being written by another session"), std::string::npos);
  closeAudit(first);
  EXPECT_EQ(refusal(home + "/shared.cast"), "");
}

TEST_F(AuditLogTest, ADirectoryGetsNewFilesAtTheRotationSize) {
  const std::string dir = home + "/audit/";
  // A trailing slash makes the path a directory. It is created with mode 0700 and holds files
  // named from the session name and the start second in UTC.
  AuditLog log = open(dir, 1024);
  struct stat st;
  ASSERT_EQ(stat((home + "/audit").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(log.path, home + "/audit/s-20231114T221320Z.cast");
  const std::string block(600, 'x');
  for (int i = 0; i < 4; ++i) {
    castOutput(log.writer, 2000000 + i, block.data(), block.size(), log.pending);
    // Each flush passes the current terminal size. A rotated file's header takes it, so the second
    // file records 100 by 30.
    flushAudit(log, 30, 100);
  }
  closeAudit(log);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home + "/audit")) {
    ++files;
    const std::string text = read(entry.path());
    EXPECT_EQ(text.rfind("{\"version\": 2,", 0), 0u) << entry.path();  // each file a recording of its own
    EXPECT_EQ(text.back(), '\n');
  }
  EXPECT_EQ(files, 3);
  EXPECT_NE(read(home + "/audit/s-20231114T221320Z-2.cast").find("\"width\": 100, \"height\": 30"), std::string::npos);
}

TEST_F(AuditLogTest, EventsLostToAFullDiskAreCountedInTheLogOnceItWritesAgain) {
  const std::string path = home + "/audit.cast";
  AuditLog log = open(path);
  const int file = log.fd;
  // Writes to /dev/full fail with ENOSPC. The 24-byte event is dropped and counted instead of
  // being kept in pending.
  log.fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(log.fd, 0);
  castOutput(log.writer, 1000000, "lost", 4, log.pending);
  flushAudit(log, 24, 80);
  EXPECT_EQ(log.error, "No space left on device");
  EXPECT_EQ(log.lostBytes, std::string("[1.250000, \"o\", \"lost\"]\n").size());
  EXPECT_TRUE(log.pending.empty());  // not held without bound while the disk is full
  ::close(log.fd);
  // With the real file restored, the next write first adds a marker reporting the lost bytes,
  // stamped with the time of the event that follows it.
  log.fd = file;
  castOutput(log.writer, 2000000, "kept", 4, log.pending);
  closeAudit(log);
  const std::string text = read(path);
  EXPECT_NE(text.find("[2.250000, \"m\", \"audit log: 24 bytes of events lost (No space left on device)\"]\n"
                      "[2.250000, \"o\", \"kept\"]\n"),
            std::string::npos)
      << text;
}
