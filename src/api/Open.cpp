// Opening a session from a program and listing this user's sessions. open decides as `korctl
// open` does and starts kor as a child it waits for (kor puts the daemon in the background and
// exits once the session is ready); the kor it starts is the one installed beside this library.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "api/Values.h"
#include "sessions/Open.h"
#include "sessions/SessionList.h"

extern char** environ;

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

// Starts kor as decided and waits for it; its words (standard output and error) go to said.
// The arguments are laid out before the child starts, which only redirects and executes.
Status startKor(const kor::OpenDecision& decision, const std::string& name) {
  int words[2];
  if (pipe2(words, O_CLOEXEC) != 0)
    return Status(ErrorKind::kFailed, std::string("cannot start kor: ") + std::strerror(errno), name);
  std::vector<std::string> args = decision.args;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, words[1], 1);
  posix_spawn_file_actions_adddup2(&actions, words[1], 2);
  pid_t kor = 0;
  const int failed = posix_spawnp(&kor, decision.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(words[1]);
  if (failed != 0) {
    close(words[0]);
    return Status(ErrorKind::kFailed, "could not exec kor (" + decision.program + "): " + std::strerror(failed), name);
  }
  // The daemon kor leaves behind lets go of the pipe as it detaches, so its end comes when kor
  // is done.
  std::string said;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(words[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(buffer, static_cast<size_t>(got));
  }
  close(words[0]);
  int status = 0;
  while (waitpid(kor, &status, 0) < 0 && errno == EINTR) {
  }
  while (!said.empty() && said.back() == '\n') said.pop_back();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Status();
  if (WIFSIGNALED(status)) said += (said.empty() ? "" : "\n") + std::string("kor ended by signal ") +
                                   std::to_string(WTERMSIG(status));
  return Status(ErrorKind::kFailed, said.empty() ? "kor failed to start the session" : said, name);
}

}  // namespace

Status Session::open(const std::string& name, const OpenOptions& options, Session* session) {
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
