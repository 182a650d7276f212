// korctl: drives terminal sessions kept running in the background by `kor --ctl`. One program
// is both: started under the name kor (the installed kor is a link to korctl) it is the session
// daemon, which keeps the package to one copy of the libraries linked in.
#include <cstdio>
#include <cstring>
#include <exception>

#include <vector>

#include "base/FdIo.h"
#include "base/Logging.h"
#include "ctl/Dispatch.h"
#include "kor/KorMain.h"
#include "sessions/Forward.h"

namespace {

// Errors a routine does not handle itself (no home directory, an uncreatable control
// directory) end the process with a message, never with an uncaught-exception abort.
int dispatchCaught(int argc, char** argv) {
  try {
    return kor::dispatch(argc, argv);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "korctl: %s\n", error.what());
    return 1;
  }
}

// Run for the korctl of another machine (korctl --forwarded=P COMMAND ...): the command as
// given, between the markers that tell that korctl it started and how it ended.
int runForwarded(int argc, char** argv) {
  bool protocolOk = false;
  kor::takeForwardingWord(argv[1], protocolOk);
  if (!protocolOk) {
    kor::writeToStandardError(kor::refusalMarker());
    std::fprintf(stderr, "korctl: the korctl that forwarded this command speaks another protocol than this one (%d)\n",
                 kor::kRemoteProtocol);
    return 2;
  }
  kor::writeToStandardError(kor::startMarker());
  std::vector<char*> words = {argv[0]};
  words.insert(words.end(), argv + 2, argv + argc);
  words.push_back(nullptr);
  const int status = dispatchCaught(argc - 1, words.data());
  std::fflush(stdout);
  kor::writeToStandardError(kor::exitMarker(status));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  kor::installCrashHandling();
  const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
  if (argc > 0 && std::strcmp(slash ? slash + 1 : argv[0], "kor") == 0) return kor::korMain(argc, argv);
  if (argc > 1 && std::strncmp(argv[1], "--forwarded=", 12) == 0) return runForwarded(argc, argv);
  return dispatchCaught(argc, argv);
}
