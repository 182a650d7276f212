/*
 * Progress lines become standard output lines; notes go to reportLine, naming the command only for
 * command notes.
 */
#include "ctl/CommandReporter.h"

#include "base/StdoutWriter.h"
#include "ctl/Report.h"

namespace kor {

void CommandReporter::progress(const std::string& line) { writeStdout(line + "\n"); }

void CommandReporter::note(NoteSource source, const std::string& text) {
  reportLine(source == NoteSource::kCommand ? command_.c_str() : nullptr, text);
}

}  // namespace kor
