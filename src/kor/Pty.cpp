#include "kor/Pty.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "base/FdIo.h"
#include "base/Signals.h"

#if defined(__linux__)
#include <pty.h>
#include <utmp.h>
#else
#include <libutil.h>
#endif

namespace kor {

namespace {

struct winsize windowSize(int rows, int cols, int pixelWidth, int pixelHeight) {
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_xpixel = static_cast<unsigned short>(pixelWidth);
  size.ws_ypixel = static_cast<unsigned short>(pixelHeight);
  return size;
}

// The child's environment: the daemon's own with the session's settings over it, made before
// the fork because the child may not allocate.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& settings) {
  // The last setting of a key wins, as setenv in turn would have it.
  std::map<std::string, std::string> chosen;
  for (const auto& setting : settings) chosen[setting.first] = setting.second;
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const std::string key(*entry, equals ? static_cast<size_t>(equals - *entry) : std::strlen(*entry));
    if (chosen.count(key) == 0) entries.emplace_back(*entry);
  }
  for (const auto& setting : chosen) entries.push_back(setting.first + "=" + setting.second);
  return entries;
}

}  // namespace

PtyChild spawnInPty(const std::vector<std::string>& argv, const std::string& argv0, int rows, int cols,
                    const std::vector<std::pair<std::string, std::string>>& environment,
                    const std::string& dir, const SessionCgroup& cgroup) {
  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (pipe(report) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  fcntl(report[0], F_SETFD, FD_CLOEXEC);
  fcntl(report[1], F_SETFD, FD_CLOEXEC);

  std::vector<std::string> args = argv;
  args[0] = argv0;
  std::vector<char*> cargs;
  for (std::string& arg : args) cargs.push_back(&arg[0]);
  cargs.push_back(nullptr);

  std::vector<std::string> environmentEntries = childEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& entry : environmentEntries) envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  struct winsize size = windowSize(rows, cols, 0, 0);
  int master = -1;
  int slave = -1;
  pid_t pid = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) == 0) {
    pid = forkIntoSessionCgroup(cgroup);
    if (pid != 0) close(slave);
  }
  if (pid < 0) {
    int error = errno;
    if (master >= 0) close(master);
    close(report[0]);
    close(report[1]);
    throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(error));
  }
  if (pid == 0) {
    // Async-signal-safe calls only from here on (see forkIntoSessionCgroup).
    close(report[0]);
    close(master);
    if (login_tty(slave) != 0) _exit(127);
    for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGWINCH, SIGXFSZ}) setSignalAction(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    environ = envp.data();
    if (dir.empty() || chdir(dir.c_str()) != 0) {
      if (chdir("/") != 0) {
        // nothing better to do; the program starts where it is
      }
    }
    execvp(argv[0].c_str(), cargs.data());
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    close(master);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot execute " + argv[0] + ": " + std::strerror(error));
  }
  setNonBlockingAndCloseOnExec(master);
  return PtyChild{master, pid};
}

bool setPtySize(int master, int rows, int cols, int pixelWidth, int pixelHeight) {
  struct winsize size = windowSize(rows, cols, pixelWidth, pixelHeight);
  return ioctl(master, TIOCSWINSZ, &size) == 0;
}

InputModes inputModes(int master) {
  InputModes modes;
  struct termios settings;
  if (master < 0 || tcgetattr(master, &settings) != 0) return modes;
  modes.echo = (settings.c_lflag & ECHO) != 0 ? 1 : 0;
  modes.icanon = (settings.c_lflag & ICANON) != 0 ? 1 : 0;
  return modes;
}

int unreadInput(int master) {
  // The count is the slave side's: the daemon opens it for the question only, so that the
  // shell's end still reaches the master as end of file. (ptsname's buffer is shared; only the
  // serve loop asks.)
  const char* slavePath = master >= 0 ? ptsname(master) : nullptr;
  if (slavePath == nullptr) return -1;
  int slave = open(slavePath, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return -1;
  int count = 0;
  const bool told = ioctl(slave, FIONREAD, &count) == 0;
  close(slave);
  return told ? count : -1;
}

}  // namespace kor
