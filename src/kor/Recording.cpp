/*
 * Records session events in two places: the in-memory timeline, and the audit log while its
 * descriptor is open. Each event is stamped with the output head as its cursor and with the
 * timeline's clock in microseconds. Output is appended to the audit log and left to
 * auditOutputPending, while resizes, inputs and markers are flushed right away with the current
 * terminal size.
 */
#include "kor/Recording.h"

#include <algorithm>

namespace kor {

namespace {

// The most of one input the timeline keeps (the audit log gets it whole).
size_t timelineInputLimit(const Session& session) { return session.timeline.eventLimit / 2; }

// An empty source is named client, and a positive pid is added, as in client (pid 42).
std::string sourceLabel(const std::string& source, long pid) {
  const std::string name = source.empty() ? std::string("client") : source;
  return pid > 0 ? name + " (pid " + std::to_string(pid) + ")" : name;
}

// Events other than output go out to the audit log at once.
void auditNow(Session& session) {
  flushAudit(session.audit, session.terminal.size.rows, session.terminal.size.cols);
}

}  // namespace

void recordOutput(Session& session, int64_t cursor, const BytePiece* pieces, size_t count, Clock::time_point at) {
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) length += pieces[i].length;
  Timeline& timeline = session.timeline;
  const bool burst = noteOutputTime(timeline, cursor, length, at);
  trimTimeline(timeline, tailCursor(session.output));
  AuditLog& audit = session.audit;
  if (audit.fd < 0 || length == 0) return;
  // Takes the newest mark's time when the timeline has marks, otherwise the time of at.
  const int64_t micros = timeline.marks.empty() ? timelineMicros(timeline, at) : timeline.marks.back().micros;
  for (size_t i = 0; i < count; ++i)
    castOutput(audit.writer, micros, pieces[i].data, pieces[i].length, audit.pending, !burst || i > 0);
  auditOutputPending(audit, at);
}

void recordResize(Session& session) {
  TimelineRecord record;
  record.kind = kTimelineResize;
  record.cursor = session.output.head;
  record.micros = timelineMicros(session.timeline, Clock::now());
  record.rows = session.terminal.size.rows;
  record.cols = session.terminal.size.cols;
  noteEvent(session.timeline, record);
  if (session.audit.fd < 0) return;
  castResize(session.audit.writer, record.micros, record.rows, record.cols, session.audit.pending);
  auditNow(session);
}

void recordInput(Session& session, const std::string& source, long pid, const std::string& bytes, bool hidden) {
  TimelineRecord record;
  record.kind = kTimelineInput;
  record.cursor = session.output.head;
  record.micros = timelineMicros(session.timeline, Clock::now());
  record.hidden = hidden;
  record.source = sourceLabel(source, pid);
  if (!hidden) record.text = bytes.substr(0, timelineInputLimit(session));
  // The audit entry is written before the record is moved into the timeline, since it still reads
  // record.source; hidden input reaches the log with its flag but without its bytes.
  if (session.audit.fd >= 0) {
    castInput(session.audit.writer, record.micros, record.source, hidden ? std::string() : bytes, hidden,
              session.audit.pending);
    auditNow(session);
  }
  noteEvent(session.timeline, std::move(record));
}

void recordMarker(Session& session, const std::string& text) {
  TimelineRecord record;
  record.kind = kTimelineMarker;
  record.cursor = session.output.head;
  record.micros = timelineMicros(session.timeline, Clock::now());
  record.text = text;
  if (session.audit.fd >= 0) {
    castMarker(session.audit.writer, record.micros, text, session.audit.pending);
    auditNow(session);
  }
  noteEvent(session.timeline, std::move(record));
}

void keepAuditLog(Session& session) {
  keepAudit(session.audit, Clock::now(), session.terminal.size.rows, session.terminal.size.cols);
}

Clock::time_point auditDue(const Session& session) {
  // With no log open, the far future, so it never becomes the earliest deadline.
  return session.audit.fd >= 0 ? session.audit.flushBy : Clock::time_point::max();
}

void closeAuditLog(Session& session, const std::string& reason) {
  if (session.audit.fd < 0) return;
  // A session that has not ended gets a closing marker, which recordMarker flushes before the log
  // is closed.
  if (!session.ended.ended) recordMarker(session, "the session stopped: " + reason);
  closeAudit(session.audit);
}

}  // namespace kor
