#include "sessions/Open.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "client/Connection.h"
#include "base/Paths.h"
#include "client/Session.h"
#include "sessions/Forward.h"
#include "sessions/OpenPlan.h"

extern char** environ;

namespace kor {

namespace {

int reportRunning(const OpenPlan& plan, const SessionStatus& status, Reporter& reporter) {
  const std::string& host = status.host;
  if (!plan.host.empty() && plan.host.find_first_of("@.") != std::string::npos && !host.empty() &&
      bareHost(host) != bareHost(plan.host)) {
    reporter.note(NoteSource::kProgram, "session '" + plan.name + "' is connected to " + host + ", not " + plan.host +
                                            " -- pick a different name (e.g. add a unique suffix)");
    return 2;
  }
  reporter.note(NoteSource::kProgram,
                "session '" + plan.name + "' already running (" + (host.empty() ? "?" : host) + ")");
  const std::string waiting = loginWaitText(plan.name, status);
  if (waiting.empty()) return 0;
  reporter.note(NoteSource::kProgram, waiting);
  return kOpenLoginPending;
}

}  // namespace

OpenDecision decideOpen(const std::vector<std::string>& words, Reporter& reporter) {
  OpenDecision decision;
  const OpenPlan plan = planOpen(words, localShellRow(words));
  if (!plan.hasName) {
    reporter.note(NoteSource::kCommand, "NAME required (korctl open NAME [kor-args...])");
    decision.status = 2;
    return decision;
  }
  // A running session is found under any name it has; only a new one must keep the name rule.
  // One whose shell has ended is replaced: kor says so and starts the new one.
  const Endpoint running = resolveEndpoint(plan.target);
  if (acceptsConnections(running)) {
    SessionStatus status;
    noteError(reporter, SocketSession(running).status(status));
    if (!status.ended) {
      decision.status = reportRunning(plan, status, reporter);
      return decision;
    }
  }
  const std::string nameProblem = newSessionNameProblem(plan.name);
  if (!nameProblem.empty()) {
    reporter.note(NoteSource::kCommand, nameProblem);
    decision.status = 2;
    return decision;
  }
  if (!plan.hasHost) {
    reporter.note(NoteSource::kCommand, "missing HOST for session '" + plan.name + "'");
    reporter.note(NoteSource::kCommand, "usage: korctl open " + plan.name +
                                            " HOST [kor-args...] (HOST is localhost for a local shell, or "
                                            "[user@]host[:port] over ssh; it comes before any kor options)");
    decision.status = 2;
    return decision;
  }
  try {
    unlink(framingFilePath(plan.name).c_str());
  } catch (const std::exception&) {
    // no home directory: there is no framing file either
  }
  decision.start = true;
  decision.program = korProgramFor(words[0], std::getenv("PATH"));
  decision.args = plan.korArgs;
  decision.args.insert(decision.args.begin(), decision.program);
  return decision;
}

int execKor(const OpenDecision& decision, Reporter& reporter) {
  std::vector<std::string> args = decision.args;
  std::vector<char*> cargs;
  for (std::string& arg : args) cargs.push_back(&arg[0]);
  cargs.push_back(nullptr);
  // For the korctl of another machine kor runs as a child, so that its status is told there as
  // every forwarded command's is (kor puts its daemon in the background and returns).
  if (forwardedHere()) {
    const pid_t pid = fork();
    if (pid == 0) {
      execvp(decision.program.c_str(), cargs.data());
      _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) != 127) return WEXITSTATUS(status);
    if (pid > 0 && WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  } else {
    execvp(decision.program.c_str(), cargs.data());
  }
  const int error = errno;
  reporter.note(NoteSource::kCommand, "could not exec kor (" + decision.program + "): " + std::strerror(error));
  return 127;
}

KorChild runKorChild(const OpenDecision& decision) {
  KorChild child;
  int words[2];
  if (pipe2(words, O_CLOEXEC) != 0) {
    child.failure = std::string("cannot start kor: pipe failed: ") + std::strerror(errno);
    return child;
  }
  std::vector<std::string> args = decision.args;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  // kor's standard output and error are the pipe (the copies are kept across exec, the
  // original is not).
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
    child.failure = "could not exec kor (" + decision.program + "): " + std::strerror(failed);
    return child;
  }
  child.started = true;
  // The daemon kor leaves behind lets go of the pipe as it detaches, so its end comes when kor
  // is done.
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(words[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    child.said.append(buffer, static_cast<size_t>(got));
  }
  close(words[0]);
  int status = 0;
  while (waitpid(kor, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) child.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) child.signal = WTERMSIG(status);
  return child;
}

}  // namespace kor
