#include "ctl/Report.h"

#include <cstdio>
#include <string>

namespace kor {

void reportLine(const char* command, const std::string& text) {
  if (command && *command)
    std::fprintf(stderr, "korctl %s: %s\n", command, text.c_str());
  else
    std::fprintf(stderr, "korctl: %s\n", text.c_str());
}

void reportError(const Error& error, const char* command) {
  for (const MessageLine& line : errorLines(error)) reportLine(line.namesCommand ? command : nullptr, line.text);
}

int failureStatus(const Error& error, int otherwise) {
  return error.kind == ErrorKind::kNotAnswering ? kNotAnsweringStatus : otherwise;
}

int exitStatus(const Error& error, const char* command, int status) {
  if (error.ok()) return 0;
  reportError(error, command);
  return failureStatus(error, status);
}

int reportRun(const RunOutcome& outcome, const char* command) {
  for (const Error& note : outcome.notes) reportError(note, command);
  if (outcome.end == RunEnd::kOtherProgram) {
    // Where the program that has the terminal is reached instead.
    Error refused = outcome.error;
    refused.text += " (`korctl screen " + refused.session + "` shows it; `korctl write`, `writeln` and `key` reach it)";
    reportError(refused, command);
  } else {
    reportError(outcome.error, command);
  }
  return failureStatus(outcome.error, runExitStatus(outcome));
}

int reportExpect(const ExpectResult& result) {
  reportError(result.error, "expect");
  switch (result.end) {
    case ExpectEnd::kMatched:
      return 0;
    case ExpectEnd::kTimedOut:
      return 1;
    case ExpectEnd::kFailed:
      break;
  }
  return failureStatus(result.error, 2);
}

}  // namespace kor
