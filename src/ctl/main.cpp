// korctl: drives terminal sessions kept running in the background by `kor --ctl`. One program
// is both: started under the name kor (the installed kor is a link to korctl) it is the session
// daemon, which keeps the package to one copy of the libraries linked in.
#include <cstdio>
#include <cstring>
#include <exception>

#include "ctl/Dispatch.h"
#include "kor/KorMain.h"

int main(int argc, char** argv) {
  const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
  if (argc > 0 && std::strcmp(slash ? slash + 1 : argv[0], "kor") == 0) return kor::korMain(argc, argv);
  // Errors a routine does not handle itself (no home directory, an uncreatable control
  // directory) end the process with a message, never with an uncaught-exception abort.
  try {
    return kor::dispatch(argc, argv);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "korctl: %s\n", error.what());
    return 1;
  }
}
