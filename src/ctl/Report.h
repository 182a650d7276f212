#pragma once
// The one place where the command line turns error values into its messages on standard
// error: "korctl: TEXT", or "korctl COMMAND: TEXT" where the message names the command.
#include <string>
#include <vector>

#include "client/Error.h"
#include "client/Expect.h"
#include "run/RunCommand.h"

namespace kor {

// Prints the lines of error (nothing for an exchange its caller stopped).
void reportError(const Error& error, const char* command);
// Prints one line "korctl: TEXT" or, with a command, "korctl COMMAND: TEXT".
void reportLine(const char* command, const std::string& text);
// The exit status of every command whose session's daemon did not answer in time (stopped, or
// too busy): EX_TEMPFAIL of sysexits(3), a failure that may pass if tried again later.
constexpr int kNotAnsweringStatus = 75;
// The exit status for a failed call: kNotAnsweringStatus when the daemon did not answer, else
// otherwise.
int failureStatus(const Error& error, int otherwise);
// For a call's outcome as an exit status: 0 when error is ok, else reports it and gives
// failureStatus(error, status).
int exitStatus(const Error& error, const char* command, int status = 1);
// A run's messages (what failed on the way, then what ended it), naming the command that
// collected it (run, result), a line each as printed ("korctl run: ...").
std::vector<std::string> runMessages(const RunOutcome& outcome, const char* command);
// Prints a run's messages and gives its exit status.
int reportRun(const RunOutcome& outcome, const char* command);
// Expect's message and its exit status: 0 matched, 1 timed out, 2 otherwise.
int reportExpect(const ExpectResult& result);

}  // namespace kor
