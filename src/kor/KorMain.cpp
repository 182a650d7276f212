// kor: the session daemon of korctl (control mode only). Parses the command line, starts the
// session in the background and returns the foreground's exit status. The korctl program runs
// this when it is started under the name kor.
#include "kor/KorMain.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/Version.h"
#include "kor/KorOptions.h"
#include "kor/Memory.h"
#include "kor/StartUp.h"

namespace kor {

int korMain(int argc, char** argv) {
  mapOutputBlocksAlways();
  KorOptions options;
  try {
    options = parseKorArgs(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kor: %s\n", error.what());
    return 2;
  }
  if (options.version) {
    std::printf("kor version %s\n", kVersion);
    return 0;
  }
  if (options.help) {
    std::fputs(korHelpText().c_str(), stdout);
    return 0;
  }
  try {
    return startSession(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kor: %s\n", error.what());
    return 1;
  }
}

}  // namespace kor
