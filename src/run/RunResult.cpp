/*
 * Builds a run's JSON result from its RunOutcome. shapeOutput cuts the output to the shape's byte
 * budget with budgetText, and asks the session for its oldest kept cursor only when the output is
 * cut and its cursor is known. putOutput writes the shaped text and the fields that describe what
 * was left out. runResult adds how the run ended, then either the handle with the live foreground
 * or the exit status, the session-ended fields, and the screen's text when another program held
 * the terminal.
 */
#include "run/RunResult.h"

#include <algorithm>

#include "text/JsonBytes.h"

namespace kor {

BudgetedText shapeOutput(const std::string& raw, long long firstCursor, const OutputShape& shape,
                         SessionClient& session, long long* oldestKept) {
  if (oldestKept) *oldestKept = -1;
  // A budget of 0, or output that fits it, is shown whole and never costs a status call.
  if (shape.maxBytes == 0 || raw.size() <= shape.maxBytes) {
    BudgetedText whole;
    whole.text = shape.show(raw);
    return whole;
  }
  long long kept = -1;
  SessionStatus status;
  // A failed status call leaves kept at -1, so no hint will say that bytes are gone.
  if (firstCursor >= 0 && session.status(status).ok()) kept = status.tailCursor;
  if (oldestKept) *oldestKept = kept;
  // Example: with kept 1000 and an omitted part from cursor 800, the hint says those before 1000
  // are no longer kept and reads from 1000; an unknown first cursor always gets readAll.
  auto hint = [&](long long cursor) {
    if (firstCursor < 0) return shape.readAll;
    if (cursor < kept) return "those before cursor " + std::to_string(kept) + " are no longer kept; " + shape.readFrom(kept);
    return shape.readFrom(cursor);
  };
  return budgetText(raw, firstCursor, shape.maxBytes, shape.show, hint);
}

void putOutput(nlohmann::ordered_json& result, const std::string& key, const std::string& raw, long long firstCursor,
               const OutputShape& shape, SessionClient& session) {
  long long oldestKept = -1;
  const BudgetedText text = shapeOutput(raw, firstCursor, shape, session, &oldestKept);
  putBytes(result, key, text.text);
  if (text.omitted == 0) return;
  result["omittedBytes"] = text.omitted;
  if (firstCursor < 0) return;  // output whose place is not known (a shell's message)
  result["omittedCursor"] = text.omittedFrom;
  const long long omittedEnd = text.omittedFrom + static_cast<long long>(text.omitted);
  // Only the gone part of the omitted range is counted: omittedFrom 800 with 500 bytes omitted and
  // oldestKept 1000 gives 200; oldestKept 1500 gives min(1500, 1300) - 800 = 500, all of it.
  if (oldestKept > text.omittedFrom) result["omittedGoneBytes"] = std::min(oldestKept, omittedEnd) - text.omittedFrom;
}

const char* runEndWord(RunEnd end) {
  switch (end) {
    case RunEnd::kRan:
      return "ran";
    case RunEnd::kRunning:
      return "running";
    case RunEnd::kTimedOut:
      return "timedOut";
    case RunEnd::kParked:
      return "parked";
    case RunEnd::kOtherProgram:
      return "otherProgram";
    case RunEnd::kCancelled:
      return "cancelled";
    case RunEnd::kNoMarks:
      return "noMarks";
    case RunEnd::kFailed:
      break;
  }
  // kFailed, and any value the switch does not name, read as "failed".
  return "failed";
}

nlohmann::ordered_json runResult(const RunOutcome& run, const OutputShape& shape, SessionClient& session) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  putOutput(result, "output", run.output, run.outputCursor, shape, session);
  const bool running = run.end == RunEnd::kRunning;
  result["running"] = running;
  result["end"] = runEndWord(run.end);
  if (running) {
    result["handle"] = run.handle;
    // What the command is doing: which program has the terminal, and whether it waits for input.
    SessionStatus status;
    // Live details are added only when the status call works and the session has not ended;
    // waitingForInput appears only when the status knows it.
    if (session.status(status).ok() && !status.ended) {
      result["foreground"] = status.foreground;
      if (status.readsInput) result["waitingForInput"] = *status.readsInput;
    }
  } else {
    result["exitStatus"] = runExitStatus(run);
    result["timedOut"] = run.end == RunEnd::kTimedOut;
  }
  result["cursor"] = run.cursor;
  result["ended"] = run.sessionEnded;
  if (run.sessionEnded) result["endedReason"] = run.endedReason;
  if (run.end == RunEnd::kOtherProgram) {
    result["foreground"] = run.foreground;
    ScreenImage screen;
    if (session.screen(false, screen).ok()) {
      while (!screen.lines.empty() && screen.lines.back().empty()) screen.lines.pop_back();
      std::string text;
      for (const std::string& line : screen.lines) text += line + "\n";
      result["screen"] = text;
    }
  }
  return result;
}

}  // namespace kor
