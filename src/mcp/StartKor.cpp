#include "mcp/StartKor.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/FdIo.h"

namespace kor {
namespace mcp {

bool startKor(const OpenDecision& decision, CallMessages& messages) {
  int words[2];
  if (pipe2(words, O_CLOEXEC) != 0) {
    messages.note(NoteSource::kCommand, "cannot start kor: pipe failed");
    return false;
  }
  const pid_t kor = fork();
  if (kor < 0) {
    close(words[0]);
    close(words[1]);
    messages.note(NoteSource::kCommand, "cannot start kor: fork failed");
    return false;
  }
  if (kor == 0) {
    // kor's standard output and error are the pipe (the copies are kept across exec, the
    // original is not); when it cannot be executed, the child says so there itself.
    dup2(words[1], 1);
    dup2(words[1], 2);
    CallMessages failure("open");
    const int status = execKor(decision, failure);
    (void)writeFully(2, failure.text().data(), failure.text().size());
    _exit(status);
  }
  close(words[1]);
  // The daemon kor leaves behind lets go of the pipe as it detaches, so its end comes when kor
  // is done.
  std::string said;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(words[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(buffer, static_cast<size_t>(got));
  }
  close(words[0]);
  int status = 0;
  while (waitpid(kor, &status, 0) < 0 && errno == EINTR) {
  }
  messages.relay(said);
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0;
  if (WIFSIGNALED(status)) messages.note(NoteSource::kCommand, "kor ended by signal " + std::to_string(WTERMSIG(status)));
  return false;
}

}  // namespace mcp
}  // namespace kor
