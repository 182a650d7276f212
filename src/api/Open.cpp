// Opening a session from a program and listing this user's sessions. open decides as `korctl
// open` does and starts kor as a child it waits for (kor puts the daemon in the background and
// exits once the session is ready); the kor it starts is the one installed beside this library.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "api/Values.h"
#include "sessions/Open.h"
#include "sessions/SessionList.h"

namespace korctl {

namespace {

// Keeps the notes of the session routines for a message.
class NoteTaker : public kor::Reporter {
 public:
  void progress(const std::string&) override {}
  void note(kor::NoteSource, const std::string& text) override {
    if (!text_.empty()) text_ += '\n';
    text_ += text;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The directory of the kor that comes with this library, with its slash: the library's own
// (a build tree) or the bin directory of its prefix; "" when none holds one (then kor is
// looked for on PATH).
std::string korDirectory() {
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&korDirectory), &self) == 0 || !self.dli_fname) return "";
  std::string directory = self.dli_fname;
  const size_t slash = directory.rfind('/');
  if (slash == std::string::npos) return "";
  directory.erase(slash + 1);
  for (const char* up : {"", "../bin/", "../../bin/"}) {
    const std::string candidate = directory + up;
    if (access((candidate + "kor").c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Starts kor as decided and waits for it; what it said is the message of a failure.
Status startKor(const kor::OpenDecision& decision, const std::string& name) {
  const kor::KorChild kor = kor::runKorChild(decision);
  if (!kor.started) return Status(ErrorKind::kFailed, kor.failure, name);
  if (kor.exitStatus == 0) return Status();
  std::string said = kor.said;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  if (kor.signal != 0) said += (said.empty() ? "" : "\n") + std::string("kor ended by signal ") + std::to_string(kor.signal);
  return Status(ErrorKind::kFailed, said.empty() ? "kor failed to start the session" : said, name);
}

}  // namespace

Status Session::open(const std::string& name, const OpenOptions& options, Session* session, bool* started) {
  if (started) *started = false;
  try {
    std::vector<std::string> words{korDirectory() + "korctl", "open", name, options.host};
    if (!options.shell.empty()) words.insert(words.end(), {"--shell", options.shell});
    if (options.agentEnv) words.push_back("--agent-env");
    words.insert(words.end(), options.korArgs.begin(), options.korArgs.end());
    NoteTaker notes;
    const kor::OpenDecision decision = kor::decideOpen(words, notes);
    Status status;
    if (decision.start) status = startKor(decision, name);
    else if (decision.status == 2) status = Status(ErrorKind::kUsage, notes.text(), name);
    else if (decision.status != 0 && decision.status != kor::kOpenLoginPending)
      status = Status(ErrorKind::kFailed, notes.text(), name);
    if (status.ok() && started) *started = decision.start;
    if (status.ok() && session) *session = Session(name);
    return status;
  } catch (const std::exception& e) {
    return Status(ErrorKind::kFailed, e.what(), name);
  }
}

Status listSessions(std::vector<SessionEntry>* sessions) {
  try {
    NoteTaker notes;  // a daemon that does not answer is listed as such
    const kor::SessionListing listing = kor::gatherSessions(notes);
    std::vector<SessionEntry> found;
    for (size_t i = 0; i < listing.names.size(); ++i) {
      SessionEntry entry;
      entry.name = listing.names[i];
      entry.answered = listing.answers[i].answered;
      if (entry.answered) entry.info = kor::api::infoOf(listing.answers[i].status);
      entry.info.name = entry.name;
      found.push_back(std::move(entry));
    }
    for (const kor::SessionInfo& saved : listing.saved) {
      SessionEntry entry;
      entry.name = entry.info.name = saved.name;
      entry.saved = true;
      entry.info.host = saved.host;
      found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(), [](const SessionEntry& a, const SessionEntry& b) { return a.name < b.name; });
    if (sessions) *sessions = std::move(found);
    return Status();
  } catch (const std::exception& e) {
    return Status(ErrorKind::kFailed, e.what());
  }
}

}  // namespace korctl
