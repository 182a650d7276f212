#pragma once
// A tool call's message, in the words the command line would print: lines "korctl: TEXT", or
// "korctl CMD: TEXT" where the message names the command. The routines report to it as they
// would to the command line's reporter; the call returns the text.
#include <string>
#include <utility>

#include "sessions/Reporter.h"

namespace kor {
namespace mcp {

class CallMessages : public Reporter {
 public:
  // command: the command word whose messages these are ("open", "run"); "" for messages
  // that are korctl's alone.
  explicit CallMessages(std::string command) : command_(std::move(command)) {}
  void progress(const std::string& line) override;
  void note(NoteSource source, const std::string& text) override;
  // Words of another program (kor's), taken as they are.
  void relay(const std::string& text) { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string command_;
  std::string text_;
};

}  // namespace mcp
}  // namespace kor
