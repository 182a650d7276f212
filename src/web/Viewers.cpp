/*
 * Tracks, for each viewer of one session, how far into the output its terminal has got, how many
 * sent bytes it has not acked yet, and whether it waits for a redraw, and turns session events
 * into page messages passed to the send callback. output() streams the bytes past each viewer's
 * position until a gap or too many bytes in flight marks it waiting; once ack() brings its count
 * to zero, redraw() draws it the screen and restarts it at the screen's head.
 */
#include "web/Viewers.h"

#include <nlohmann/json.hpp>

#include "text/ScreenText.h"

namespace kor {
namespace web {

namespace {

using Json = nlohmann::ordered_json;

// One buffer serves every viewer a message goes to, so a chunk or drawing is built once.
std::shared_ptr<const std::string> shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

// Each mode the status reports on gets its set sequence, so a freshly drawn terminal regains what
// the screen image cannot carry.
std::string modeSequences(const SessionStatus& status) {
  std::string modes;
  if (status.cursorKeys) modes += "\x1b[?1h";
  if (status.keypad) modes += "\x1b=";
  if (status.paste == true) modes += "\x1b[?2004h";
  return modes;
}

void Viewers::sendText(int viewer, const std::string& json) { send_(viewer, PageMessage{false, shared(json)}); }

bool Viewers::add(int viewer) {
  viewers_[viewer] = Viewer{};
  // Every viewer, the new one included, learns the new count; the result is always true.
  tellControl();
  return true;
}

void Viewers::remove(int viewer) {
  viewers_.erase(viewer);
  if (holder_ == viewer) holder_ = -1;
  tellControl();
}

bool Viewers::output(long long start, const std::shared_ptr<const std::string>& bytes) {
  bool wantRedraw = false;
  const long long end = start + static_cast<long long>(bytes->size());
  for (auto& [id, viewer] : viewers_) {
    if (viewer.waiting || end <= viewer.position) continue;
    if (start > viewer.position || viewer.unacked >= kMaxUnackedBytes) {
      // Output it never got (or more than its page keeps up with): it skips to the screen.
      viewer.waiting = true;
      // A viewer with bytes still in flight is drawn once ack() empties it, so only one with none
      // asks for a redraw now.
      wantRedraw = wantRedraw || viewer.unacked == 0;
      continue;
    }
    // Example: position 100, start 80, 50 bytes: end is 130, the first 20 bytes are skipped, the
    // last 30 go out and position becomes 130.
    const size_t skip = static_cast<size_t>(viewer.position - start);
    const auto part = skip == 0 ? bytes : shared(bytes->substr(skip));
    viewer.position = end;
    viewer.unacked += static_cast<long long>(part->size());
    send_(id, PageMessage{true, part});
  }
  return wantRedraw;
}

void Viewers::redraw(const ScreenImage& screen, const SessionStatus& status, bool everyone) {
  std::shared_ptr<const std::string> drawing;
  for (auto& [id, viewer] : viewers_) {
    if (everyone) viewer.waiting = true;
    // One that still has output in flight is drawn once its page has taken it.
    if (!viewer.waiting || viewer.unacked > 0) continue;
    // Built at most once per call, and only when some viewer is actually drawn.
    if (!drawing) drawing = shared(screenDrawing(screen) + modeSequences(status));
    // The size message goes before the drawing so the page can resize its terminal first.
    sendText(id, Json{{"t", "redraw"}, {"rows", screen.rows}, {"cols", screen.cols}}.dump());
    send_(id, PageMessage{true, drawing});
    viewer.unacked += static_cast<long long>(drawing->size());
    viewer.position = screen.head;
    viewer.waiting = false;
  }
}

bool Viewers::ack(int viewer, long long bytes) {
  const auto found = viewers_.find(viewer);
  if (found == viewers_.end() || bytes <= 0) return false;
  Viewer& v = found->second;
  // Clamped at zero, so an ack beyond what is in flight leaves nothing owed; an unknown viewer or
  // a count of zero or less changes nothing.
  v.unacked = std::max(0LL, v.unacked - bytes);
  return v.waiting && v.unacked == 0;
}

bool Viewers::redrawWanted() const {
  for (const auto& entry : viewers_)
    if (entry.second.waiting && entry.second.unacked == 0) return true;
  return false;
}

void Viewers::take(int viewer) {
  if (!viewers_.count(viewer)) return;
  holder_ = viewer;
  tellControl();
}

void Viewers::release(int viewer) {
  // Only the current holder can give it back; anyone else's release is ignored.
  if (holder_ != viewer) return;
  holder_ = -1;
  tellControl();
}

void Viewers::tellControl() {
  const Json holder = holder_ >= 0 ? Json(holder_) : Json(nullptr);
  for (const auto& entry : viewers_)
    sendText(entry.first, Json{{"t", "control"}, {"holder", holder}, {"viewers", viewers_.size()}}.dump());
}

void Viewers::ended(const std::string& reason) {
  holder_ = -1;
  // Bytes that are not valid UTF-8 in the reason are replaced rather than making the dump throw.
  for (const auto& entry : viewers_) sendText(entry.first, Json{{"t", "ended"}, {"reason", reason}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  tellControl();
}

void Viewers::notice(const std::string& text) {
  for (const auto& entry : viewers_) sendText(entry.first, Json{{"t", "notice"}, {"text", text}}.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace web
}  // namespace kor
