/*
 * Turns error values and run or expect outcomes into lines on standard error and exit statuses:
 * errorLines splits an error into lines, each marked as naming the command or not, and messageLine
 * gives each its "korctl" prefix. A run's notes come before the error that ended it. failureStatus
 * lets a daemon that did not answer override a caller's status.
 */
#include "ctl/Report.h"

#include <cstdio>
#include <string>

namespace kor {

namespace {

std::string messageLine(const char* command, const std::string& text) {
  // A null or empty command gives "korctl: TEXT"; command "run" gives "korctl run: TEXT".
  return command && *command ? "korctl " + std::string(command) + ": " + text : "korctl: " + text;
}

void appendLines(std::vector<std::string>& lines, const Error& error, const char* command) {
  for (const MessageLine& line : errorLines(error)) lines.push_back(messageLine(line.namesCommand ? command : nullptr, line.text));
}

}  // namespace

void reportLine(const char* command, const std::string& text) {
  std::fprintf(stderr, "%s\n", messageLine(command, text).c_str());
}

void reportError(const Error& error, const char* command) {
  for (const MessageLine& line : errorLines(error)) reportLine(line.namesCommand ? command : nullptr, line.text);
}

std::vector<std::string> runMessages(const RunOutcome& outcome, const char* command) {
  std::vector<std::string> lines;
  for (const Error& note : outcome.notes) appendLines(lines, note, command);
  if (outcome.end == RunEnd::kOtherProgram) {
    // Where the program that has the terminal is reached instead.
    Error refused = outcome.error;
    // The hint is added to a copy, so outcome.error keeps its own text.
    refused.text += " (`korctl screen " + refused.session + "` shows it; `korctl write`, `writeln` and `key` reach it)";
    appendLines(lines, refused, command);
  } else {
    appendLines(lines, outcome.error, command);
  }
  return lines;
}

// For example, failureStatus(error, 2) gives 75 for kNotAnswering and 2 for any other kind.
int failureStatus(const Error& error, int otherwise) {
  return error.kind == ErrorKind::kNotAnswering ? kNotAnsweringStatus : otherwise;
}

int exitStatus(const Error& error, const char* command, int status) {
  if (error.ok()) return 0;
  reportError(error, command);
  return failureStatus(error, status);
}

int reportRun(const RunOutcome& outcome, const char* command) {
  for (const std::string& line : runMessages(outcome, command)) std::fprintf(stderr, "%s\n", line.c_str());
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
  // Only kFailed reaches here: 2, or 75 when the daemon did not answer.
  return failureStatus(result.error, 2);
}

}  // namespace kor
