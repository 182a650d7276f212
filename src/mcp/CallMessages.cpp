/*
 * Builds a tool call's message text line by line: progress lines go in as given, and each note
 * gets a korctl prefix that names the command only for command notes that have one.
 */
#include "mcp/CallMessages.h"

namespace kor {
namespace mcp {

void CallMessages::progress(const std::string& line) { text_ += line + "\n"; }

void CallMessages::note(NoteSource source, const std::string& text) {
  const bool named = source == NoteSource::kCommand && !command_.empty();
  text_ += (named ? "korctl " + command_ + ": " : std::string("korctl: ")) + text + "\n";
}

}  // namespace mcp
}  // namespace kor
