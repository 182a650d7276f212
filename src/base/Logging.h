#pragma once
// The one include of the logging library; every record goes through its logger "default".
// The library's storage (its loggers and their configuration) is built on the first record,
// not before main: most runs write none, and building it costs more than the rest of a short
// command's start-up. Its crash handlers are the programs' alone (installCrashHandling).
#include <easylogging++.h>

namespace kor {
// Builds the logging library's storage unless it is there.
void ensureLogging();
// The programs' crash handling, first thing in main: SIGFPE, SIGILL, SIGSEGV and SIGINT write a
// fatal record with a stack trace, then abort (a command that takes SIGINT sets its own after).
// Never installed as the code is loaded: a program or a Python interpreter that loads the client
// library keeps its own handlers (Ctrl-C raising KeyboardInterrupt, say).
void installCrashHandling();
}  // namespace kor

#undef LOG
#define LOG(LEVEL) ::kor::ensureLogging(), CLOG(LEVEL, ELPP_CURR_FILE_LOGGER_ID)
