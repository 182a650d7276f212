/*
 * Writes output replies to standard output as they arrive. sink() resets the per-reply state and
 * hands back header and byte callbacks that refer to this printer. finish() writes what the
 * stripper or cleaner still holds once the reply is whole.
 */
#include "ctl/ChunkPrinter.h"

#include <cstdio>

#include "base/StdoutWriter.h"

namespace kor {

namespace {

const char* const kGapWarning = "korctl: warning: cursor fell behind; output gap skipped\n";

}  // namespace

ChunkSink ChunkPrinter::sink() {
  bytesSeen = bytesWritten = 0;
  writeFailed = false;
  stripper = AnsiStripper{};
  cleaner = TextCleaner{};
  ChunkSink sink;
  sink.header = [this](const CursorReplyHeader& h) {
    header = h;
    // The gap warning goes out when the header arrives, unless warnOnlyWithBytes is set. In that
    // case it waits for the reply's first bytes, so a reply without bytes gives no warning.
    if (header.gap && !warnOnlyWithBytes) std::fputs(kGapWarning, stderr);
    return true;
  };
  sink.bytes = [this](const char* data, size_t length) {
    if (bytesSeen == 0 && header.gap && warnOnlyWithBytes) std::fputs(kGapWarning, stderr);
    bytesSeen += length;
    if (clean) {
      cleaner.feed(data, length);
      const bool written = cleaner.finished.empty() || writeStdout(cleaner.finished);
      bytesWritten += cleaner.finished.size();
      cleaner.finished.clear();
      writeFailed = !written;
      return written;
    }
    if (strip) {
      stripper.feed(data, length);
      data = stripper.out.data();  // after feed, out holds just the settled text
      length = stripper.settledSize();
    }
    if (length > 0 && !writeStdout(data, length)) {
      writeFailed = true;
      return false;
    }
    bytesWritten += length;
    // Settled text is dropped only after it was written; anything the stripper holds back stays
    // for finish().
    if (strip) stripper.dropSettled();
    return true;
  };
  return sink;
}

bool ChunkPrinter::finish() {
  if (clean) {
    const std::string rest = cleaner.finish();
    bytesWritten += rest.size();
    return rest.empty() || writeStdout(rest);
  }
  if (!strip) return true;
  const std::string& rest = stripper.text();
  if (rest.empty()) return true;
  bytesWritten += rest.size();
  return writeStdout(rest);
}

}  // namespace kor
