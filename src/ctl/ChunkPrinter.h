#pragma once
// Output replies written to standard output as they arrive, for read.
#include <cstddef>

#include "client/Session.h"
#include "text/Clean.h"
#include "text/Strip.h"

namespace kor {

// How output is shown: exactly as it came, stripped of escape sequences (--strip), or cleaned
// as a terminal would have shown it (--clean).
struct TextMode {
  bool strip = false;
  bool clean = false;
};

// Writes one reply as it arrives: the gap warning first, then the bytes (stripped with strip,
// cleaned with clean: each reply on its own, as a whole). With warnOnlyWithBytes the warning is
// given only when the reply carries bytes.
struct ChunkPrinter {
  bool strip = false;
  bool clean = false;
  bool warnOnlyWithBytes = false;
  // Per reply:
  CursorReplyHeader header;
  size_t bytesSeen = 0;     // raw bytes of the reply so far
  size_t bytesWritten = 0;  // bytes that reached standard output
  bool writeFailed = false;
  AnsiStripper stripper;
  TextCleaner cleaner;
  ChunkSink sink();
  // After a reply that arrived whole: writes what stripping or cleaning held back. False when
  // standard output failed (reported).
  bool finish();
};

}  // namespace kor
