#pragma once
// The command line's side of the session routines' reports: progress lines are the command's
// output, notes go to standard error through Report, as "korctl: TEXT" or "korctl CMD: TEXT".
#include <string>
#include <utility>

#include "sessions/Reporter.h"

namespace kor {

class CommandReporter : public Reporter {
 public:
  explicit CommandReporter(std::string command) : command_(std::move(command)) {}
  void progress(const std::string& line) override;
  void note(NoteSource source, const std::string& text) override;

 private:
  std::string command_;  // the command word of "korctl CMD: TEXT"
};

}  // namespace kor
