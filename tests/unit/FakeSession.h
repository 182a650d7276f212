#pragma once
// An in-memory session behind the client interface: a growing output with cursors, a status
// record, and a shell that answers what is typed with output that arrives one piece per read.
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "client/Session.h"

namespace kor {

class FakeSession : public SessionClient {
 public:
  // The shell: given what was typed, the pieces of output it prints, in order.
  std::function<std::vector<std::string>(const std::string& typed)> shell;
  std::string output;           // everything printed so far; cursors count from 0
  long long oldest = 0;         // reads before this cursor report a gap
  std::deque<std::string> coming;  // printed one piece per read
  std::vector<std::string> typed;  // every input, in order
  std::string extraStatus;      // more "key=value\n" lines of the status record
  bool waits = true;            // the daemon serves waiting reads
  Error failReads;              // when set, every read fails with it
  bool ended = false;           // the shell has ended: a read that takes the last piece says so
  // Called before each read with the number of reads so far (a test sets a cancel token here).
  std::function<void(int reads)> beforeRead;
  // What a waiting read that sees nothing come does meanwhile: a short sleep, or (a test with a
  // fake clock) the clock moved on by the wait.
  std::function<void(uint32_t waitMs)> idle = [](uint32_t waitMs) { usleep(std::min<uint32_t>(waitMs, 20) * 1000); };
  int reads = 0;

  explicit FakeSession(std::string name = "s") : name_(std::move(name)) {}

  const std::string& name() const override { return name_; }
  Error status(SessionStatus& status) override {
    status = decodeStatusRecord("headCursor=" + std::to_string(output.size()) + "\n" + (waits ? "waitRead=1\n" : "") +
                                extraStatus);
    return Error{};
  }
  Error input(const std::string& bytes, bool = false) override {
    typed.push_back(bytes);
    if (shell)
      for (std::string& piece : shell(bytes)) coming.push_back(std::move(piece));
    return Error{};
  }
  Error resize(const TerminalDimensions& size, TerminalDimensions& took) override {
    took = size;
    return Error{};
  }
  Error read(long long cursor, uint32_t waitMs, const ChunkSink& sink, const CancelToken* = nullptr) override {
    if (beforeRead) beforeRead(reads);
    ++reads;
    if (!failReads.ok()) return failReads;
    if (!coming.empty()) {
      output += coming.front();
      coming.pop_front();
    } else if (waitMs > 0) {
      idle(waitMs);  // a waiting read that sees nothing come
    }
    const bool gap = cursor < oldest && cursor >= 0;
    const long long from = std::max(cursor < 0 ? oldest : cursor, oldest);
    const std::string bytes = from < static_cast<long long>(output.size()) ? output.substr(from) : "";
    if (!sink.header(CursorReplyHeader{static_cast<int64_t>(output.size()), gap, ended && coming.empty()})) return makeError(ErrorKind::kStopped, "");
    if (!bytes.empty() && !sink.bytes(bytes.data(), bytes.size())) return makeError(ErrorKind::kStopped, "");
    return Error{};
  }
  bool waitsInDaemon() const override { return waits; }
  Error tap(long long, uint32_t, ExchangeReply&, const CancelToken* = nullptr) override {
    return makeError(ErrorKind::kUnsupported, "no tap");
  }
  Error screen(bool, ScreenImage&) override { return makeError(ErrorKind::kUnsupported, "no screen"); }
  Error kill() override { return Error{}; }

 private:
  std::string name_;
};

}  // namespace kor
