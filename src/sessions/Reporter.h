#pragma once
// How the session routines tell whoever asked for the work what it did and what went wrong,
// instead of printing: the command line prints each report as it comes, MCP keeps them for the
// call's result.
#include <string>

#include "client/Error.h"

namespace kor {

// Whose words a note is: the program's (the command line shows "korctl: TEXT") or the
// command's, about its own words or its own work (shown as "korctl CMD: TEXT").
enum class NoteSource { kProgram, kCommand };

class Reporter {
 public:
  virtual ~Reporter() = default;
  // One line of the work's own account (gc's "removed dead socket: NAME"), without its line end.
  virtual void progress(const std::string& line) = 0;
  // What went wrong, or what the user must know, without its line end.
  virtual void note(NoteSource source, const std::string& text) = 0;
};

// An error value as the notes that tell it.
inline void noteError(Reporter& reporter, const Error& error) {
  for (const MessageLine& line : errorLines(error))
    reporter.note(line.namesCommand ? NoteSource::kCommand : NoteSource::kProgram, line.text);
}

}  // namespace kor
