#include "ctl/CommandReporter.h"

#include <cstdio>

#include "base/StdoutWriter.h"

namespace kor {

void CommandReporter::progress(const std::string& line) { writeStdout(line + "\n"); }

void CommandReporter::note(NoteSource source, const std::string& text) {
  if (source == NoteSource::kProgram)
    std::fprintf(stderr, "korctl: %s\n", text.c_str());
  else
    std::fprintf(stderr, "korctl %s: %s\n", command_.c_str(), text.c_str());
}

}  // namespace kor
