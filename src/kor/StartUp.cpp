#include "kor/StartUp.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "client/Connection.h"
#include "client/Session.h"
#include "base/FdIo.h"
#include "base/LocalShell.h"
#include "base/Paths.h"
#include "base/PrivateDir.h"
#include "base/PrivateFile.h"
#include "base/ShellQuote.h"
#include "base/SocketAddress.h"
#include "kor/Login.h"
#include "kor/Serve.h"
#include "kor/Reaper.h"
#include "kor/SignalPipe.h"
#include "kor/Terminal.h"
#include "text/SetupEcho.h"

namespace kor {

namespace {

std::string errorText(const std::string& what) { return what + ": " + std::strerror(errno); }

void createPrivateDir(const std::string& path) {
  if (int error = makePrivateDir(path)) throw std::runtime_error("cannot create " + path + ": " + std::strerror(error));
}

// The control directory must be a real directory of ours that nobody else can write to, and so
// must ~/.kor that holds it: whoever can write there can move it aside and put their own in
// its place. A ~/.kor that others can write to is made private; anything else unsafe is refused.
void prepareControlDir() {
  const std::string dir = controlDir();
  if (defaultControlDir()) {
    const std::string top = homeDir() + "/.kor";
    createPrivateDir(top);
    const std::string problem = privateDirProblem(top, true);
    if (!problem.empty()) throw std::runtime_error(problem);
  }
  createPrivateDir(dir);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) throw std::runtime_error(errorText("cannot use control directory " + dir));
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error("unsafe control directory " + dir + " (not a directory)");
  if (st.st_uid != geteuid()) throw std::runtime_error("unsafe control directory " + dir + " (owned by another user)");
  if (st.st_mode & 022)
    throw std::runtime_error("unsafe control directory " + dir + " (writable by others; chmod 700 it)");
}

// A path given on the command line, absolute: the daemon leaves the directory it starts in.
std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char here[4096];
  if (!getcwd(here, sizeof here)) throw std::runtime_error(errorText("cannot tell the current directory"));
  return std::string(here) + "/" + path;
}

// The shell's starting directory, absolute (the daemon leaves the directory it starts in) and
// checked now, so a wrong one is refused by open rather than lost in the background.
std::string startingDirectory(const std::string& cwd) {
  if (cwd.empty()) return "";
  const std::string path = absolutePath(cwd);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error(errorText("--cwd " + cwd));
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error("--cwd " + cwd + ": not a directory");
  if (access(path.c_str(), X_OK) != 0) throw std::runtime_error(errorText("--cwd " + cwd));
  return path;
}

// The audit log, opened before the daemon detaches so that a problem stops `open` with its
// reason.
AuditLog openSessionAudit(const Session& session, const Program& program) {
  const KorOptions& options = session.options;
  CastHeader header;
  header.rows = session.terminal.size.rows;
  header.cols = session.terminal.size.cols;
  header.title = options.name;
  if (!program.remote) header.shell = program.argv[0];
  header.term = kSessionTerm;
  return openAuditLog(absolutePath(options.audit), options.auditRotate, options.name, header,
                      session.timeline.startWallMicros);
}

// Absolute, since the daemon leaves this directory and must keep finding its socket.
std::string socketPathFor(const KorOptions& options) {
  const std::string path = absolutePath(options.ctlSocket.empty() ? controlSocketPath(options.name) : options.ctlSocket);
  if (path.size() > kMaxSocketPathLength) throw std::runtime_error(socketPathTooLong(path));
  return path;
}

std::string lockPathFor(const std::string& socketPath) {
  const std::string suffix = ".sock";
  if (socketPath.size() > suffix.size() &&
      socketPath.compare(socketPath.size() - suffix.size(), suffix.size(), suffix) == 0)
    return socketPath.substr(0, socketPath.size() - suffix.size()) + ".lock";
  return socketPath + ".lock";
}

// One start at a time per socket: a second open of the same name waits here, then finds the
// first one's session running. The lock holds until the daemon reports ready; its file's time
// says when the session last started.
int lockStart(const std::string& socketPath) {
  std::string lockPath = lockPathFor(socketPath);
  for (;;) {
    std::string error;
    int lockFd = openPrivateLockFile(lockPath, error);
    if (lockFd < 0) throw std::runtime_error(error);
    while (flock(lockFd, LOCK_EX) != 0) {
      if (errno != EINTR) throw std::runtime_error(errorText("cannot lock " + lockPath));
    }
    if (stillNamed(lockFd, lockPath)) {
      futimens(lockFd, nullptr);
      return lockFd;
    }
    close(lockFd);
  }
}

Program sessionProgram(const KorOptions& options) {
  if (isLocalHost(options.host, ownHostName())) {
    std::string shell = loginShell(options.shell);
    if (shell.find('/') != std::string::npos && access(shell.c_str(), X_OK) != 0)
      throw std::runtime_error(errorText("shell " + shell + " is not executable"));
    std::string base = shell.substr(shell.rfind('/') + 1);
    return Program{{shell}, "-" + base};  // a login shell
  }
  std::vector<std::string> ssh = sshCommand(options.host, "");  // the notice names the daemon, once it runs
  return Program{ssh, ssh[0], true};
}

// Stops a session whose shell has ended, to start a new one under its name; waits until its
// socket refuses connections.
void replaceEnded(const Endpoint& endpoint, const SessionStatus& status) {
  std::fprintf(stderr, "kor: session '%s' had ended (%s); starting a new one\n", endpoint.name.c_str(),
               status.endedReason.empty() ? "?" : status.endedReason.c_str());
  uint8_t type = 0;
  std::string reply;
  (void)controlExchange(endpoint, kKill, "", type, reply);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (acceptsConnections(endpoint)) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("the ended session '" + endpoint.name + "' did not stop");
    usleep(20000);
  }
}

// True when a session already serves the socket with the same host (nothing more to do);
// raises when one with another host holds it. A session that has ended is replaced.
bool alreadyRunning(const KorOptions& options, const std::string& socketPath) {
  const Endpoint endpoint{options.name, socketPath};
  const ControlConnection probe = openControl(endpoint);
  if (probe.foreign) throw std::runtime_error("not replacing " + socketPath + ": " + foreignDaemonText(probe));
  if (probe.fd < 0) return false;
  close(probe.fd);
  SessionStatus status;
  (void)SocketSession(endpoint).status(status);
  if (status.ended) {
    replaceEnded(endpoint, status);
    return false;
  }
  const std::string host = status.host;
  if (host == options.host) {
    std::fprintf(stderr, "kor: session '%s' already running (%s)\n", options.name.c_str(), host.c_str());
    return true;
  }
  throw std::runtime_error("session name '" + options.name + "' is held by a live session (" +
                           (host.empty() ? std::string("?") : host) + ")");
}

// Clears what an ended daemon left at the socket path, then listens there.
void takeSocket(ControlFiles& files) {
  struct stat st;
  if (lstat(files.socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(files.socketPath + " exists and is not a socket");
    if (st.st_uid != geteuid())
      throw std::runtime_error("not replacing " + files.socketPath + ": it belongs to uid " + std::to_string(st.st_uid));
    unlink(files.socketPath.c_str());  // left behind by a daemon that is gone
  }
  if (files.hasGoneFile) unlink(goneFilePath(files.name).c_str());
  listenOn(files);
}

// A foreground that has gone needs no answer.
void tellForeground(int fd, const std::string& message) { (void)writeFully(fd, message.data(), message.size()); }

// Runs in the detached daemon: starts the shell, types the set-up line, then serves until the
// session ends; the foreground hears through ready once the line has run (or why the session
// ended first). A remote session types its set-up line once it has logged in (Login.h).
[[noreturn]] void runDaemon(Session& session, Program program, int ready, int lockFd) {
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
  session.login.remote = program.remote;
  if (program.remote) program.argv = sshCommand(session.options.host, loginNotice(static_cast<long>(getpid())));
  try {
    installSignalPipe();
    becomeReaper();  // where the system cannot, kill ends the shell's process group only
    startShell(session, program);
  } catch (const std::exception& error) {
    tellForeground(ready, error.what());
    stopListening(session.files);
    _exit(1);
  }
  if (program.remote) {
    beginLogin(session, ready, lockFd);
  } else {
    beginSetup(session, ready, lockFd);
    typeSetupLine(session);
  }
  serve(session);
  _exit(0);
}

// Forks the daemon into the background (its own session, not a child of the foreground)
// and waits for its report: "ok", or why it could not start.
std::string detach(Session& session, const Program& program, int lockFd) {
  int ready[2];
  if (pipe(ready) != 0) {
    stopListening(session.files);
    throw std::runtime_error(errorText("pipe"));
  }
  fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  fcntl(ready[1], F_SETFD, FD_CLOEXEC);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t first = fork();
  if (first < 0) {
    stopListening(session.files);
    throw std::runtime_error(errorText("fork"));
  }
  if (first == 0) {
    close(ready[0]);
    setsid();
    pid_t second = fork();
    if (second != 0) _exit(second < 0 ? 1 : 0);
    if (chdir("/") != 0) {
      // stays where it was started; nothing depends on it
    }
    runDaemon(session, program, ready[1], lockFd);
  }
  close(ready[1]);
  close(session.files.listenFd);
  waitpid(first, nullptr, 0);
  std::string message;
  char buffer[512];
  for (;;) {
    ssize_t got = read(ready[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    message.append(buffer, static_cast<size_t>(got));
  }
  close(ready[0]);
  return message;
}

// Over ssh the starting directory and the variables are the remote shell's business: the
// set-up line changes to the directory and exports them before anything else runs. (The hooks a
// local shell finds in its environment are not typed out here: they would make the line longer
// than some line editors take, busybox's 1024 bytes.)
// A byte that the terminal or a line editor acts on when typed (^U erases the line, ^C
// interrupts it): a value holding one cannot be typed into the remote shell's line exactly.
std::string untypableValue(const KorOptions& options) {
  auto controlIn = [](const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == 0x7f) {
        char where[64];
        std::snprintf(where, sizeof where, "a control byte (0x%02x at byte %zu)", c, i + 1);
        return std::string(where);
      }
    }
    return std::string();
  };
  if (std::string bad = controlIn(options.cwd); !bad.empty()) return "--cwd holds " + bad;
  for (const auto& [name, value] : options.environment)
    if (std::string bad = controlIn(value); !bad.empty()) return "--env " + name + " holds " + bad;
  return "";
}

std::string remoteSetupPrefix(const KorOptions& options) {
  std::string prefix;
  if (!options.cwd.empty()) prefix += "cd " + shellQuote(options.cwd[0] == '-' ? "./" + options.cwd : options.cwd) + "; ";
  for (const auto& [name, value] : options.environment) prefix += "export " + name + "=" + shellQuote(value) + "; ";
  return prefix;
}

}  // namespace

int startSession(const KorOptions& given) {
  // The daemon leaves the directory it starts in: a control directory named relative to it
  // is made absolute, for the daemon and its shell alike.
  if (!defaultControlDir()) setenv(kControlDirVariable, controlDir().c_str(), 1);
  KorOptions options = given;
  Session session;
  session.output = makeOutputBuffer(options.scrollback);
  session.terminal.size = screenSizeFor(options.rows, options.cols);
  session.screen = makeScreen(options.rows, options.cols);
  session.files.name = options.name;
  session.files.hasGoneFile = isValidSessionName(options.name);

  prepareControlDir();
  session.files.socketPath = socketPathFor(options);
  Program program = sessionProgram(options);
  if (program.remote) {
    if (const std::string bad = untypableValue(options); !bad.empty()) {
      std::fprintf(stderr, "kor: %s, which the remote shell's line would act on when typed; nothing was started\n",
                   bad.c_str());
      return 2;
    }
    options.command = remoteSetupPrefix(options) + options.command;
  }
  else options.cwd = startingDirectory(options.cwd);
  session.options = options;
  int lockFd = lockStart(session.files.socketPath);
  if (alreadyRunning(options, session.files.socketPath)) return 0;
  session.timeline = makeTimeline(options.scrollback, session.terminal.size.rows, session.terminal.size.cols);
  if (!options.audit.empty()) session.audit = openSessionAudit(session, program);
  takeSocket(session.files);

  return reportLogin(options, detach(session, program, lockFd));
}

}  // namespace kor
