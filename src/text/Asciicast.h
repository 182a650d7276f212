#pragma once
// Recordings in the asciicast v2 format (asciinema's): a header line, then one line per event,
// [seconds, "code", "text"], all JSON. Terminal output may cut a UTF-8 character between two
// reads and may hold bytes that are no UTF-8 at all, while an event's text must be text: the
// writer carries an unfinished character over to the next output event and writes each
// ill-formed sequence as U+FFFD, so the output events' texts, put together, are the output's
// bytes wherever those were UTF-8. Times never go back. The daemon's audit log and `korctl
// record` both write through it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kor {

struct CastHeader {
  int cols = 80;
  int rows = 24;
  int64_t timestamp = 0;  // seconds since the epoch of time 0
  std::string title;      // left out when empty
  std::string shell;      // env.SHELL, left out when empty
  std::string term;       // env.TERM, left out when empty
};
// The header line, with its line end.
std::string castHeaderLine(const CastHeader& header);

struct CastWriter {
  int64_t origin = 0;  // the microseconds that are time 0
  int64_t last = 0;    // the newest event's time, relative to origin
  char held[4] = {};   // the start of a UTF-8 character the output has not finished yet
  size_t heldLength = 0;
  bool outputOpen = false;  // an output event still takes text
  std::string source;       // who typed the newest input ("" before any)
};

// Output bytes that came at `micros`: with join, more text for the open output event (one burst
// of output), else a new event.
void castOutput(CastWriter& writer, int64_t micros, const char* data, size_t length, std::string& out,
                bool join = false);
// Ends the open output event, if any (the unfinished character stays held for the next one).
void castCloseOutput(CastWriter& writer, std::string& out);
void castResize(CastWriter& writer, int64_t micros, int rows, int cols, std::string& out);
// Input, preceded by a marker naming its source when that differs from the last input's. A
// secret is written as kHiddenInputText.
void castInput(CastWriter& writer, int64_t micros, const std::string& source, const std::string& bytes, bool hidden,
               std::string& out);
void castMarker(CastWriter& writer, int64_t micros, const std::string& text, std::string& out);
// The end of the recording: an unfinished character is written as U+FFFD.
void castFinish(CastWriter& writer, std::string& out);

// Bytes as the text of a JSON string (without its quotes): escapes for quotes, backslashes and
// control characters, U+FFFD for ill-formed UTF-8. With final false an unfinished character at
// the end is left alone; returns the bytes taken.
size_t appendJsonText(std::string& out, const char* data, size_t length, bool final = true);

}  // namespace kor
