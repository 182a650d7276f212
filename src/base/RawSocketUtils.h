#pragma once
#include <chrono>
#include <cstddef>

#include "base/Cancellation.h"

namespace kor {

// Exact-length reads and writes on a control socket; both raise std::runtime_error on failure.
class RawSocketUtils {
 public:
  static void writeAll(int fd, const char* buffer, size_t length);
  // What writeAll does when a write fails with error (0: the socket took no bytes).
  [[noreturn]] static void writeFailed(int error);
  // A wait for bytes ends early, raising "cancelled", once cancel is set, and raising "no answer
  // in time" at the deadline.
  using Deadline = std::chrono::steady_clock::time_point;
  static void readAll(int fd, char* buffer, size_t length, const CancelToken* cancel = nullptr,
                      Deadline deadline = Deadline::max());
  // Reads what has arrived, at least one byte and at most length; raises like readAll.
  static size_t readSome(int fd, char* buffer, size_t length, const CancelToken* cancel = nullptr,
                         Deadline deadline = Deadline::max());
};

}  // namespace kor
