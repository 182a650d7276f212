#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace kor {

// Output kept by default, and the most a session may keep: a read reply carries everything
// retained past its cursor and must stay below the client's reply limit.
constexpr size_t kDefaultScrollback = 64u * 1024 * 1024;
constexpr size_t kMaxScrollback = 256u * 1024 * 1024 - 64 * 1024;
constexpr size_t kMinScrollback = 1024;
constexpr size_t kDefaultAuditRotate = 64u * 1024 * 1024;
// How long a session whose shell has ended stays readable by default: as long as gc leaves an
// ended session's files by default, so an ended session is collected on the same day it would be.
constexpr double kDefaultLinger = 8 * 3600;

// The command line of `kor`.
struct KorOptions {
  bool help = false;
  bool version = false;  // --version: print the version and exit
  bool ctl = false;
  std::string name;
  std::string ctlSocket;  // empty: the session's default control socket
  std::string command;    // the last --command; typed into the shell first
  std::string shell;      // empty: $SHELL, the password database, /bin/sh
  size_t scrollback = kDefaultScrollback;
  int rows = 24;
  int cols = 80;
  double loginTimeout = 30;  // seconds the foreground waits for a remote login
  double linger = kDefaultLinger;  // seconds an ended session stays readable; 0: it ends with its shell
  size_t lingerOutput = 0;         // output an ended session keeps; 0: all its window holds
  std::string cwd;                 // the shell's starting directory ("" for home)
  std::vector<std::pair<std::string, std::string>> environment;  // --env NAME=VALUE, in order
  std::string audit;               // --audit PATH: the audit log's file or directory ("" none)
  size_t auditRotate = kDefaultAuditRotate;  // --audit-rotate SIZE: a new file in its directory from this size
  std::string host;
};

// Raises std::runtime_error with the message to show after "kor: ".
KorOptions parseKorArgs(const std::vector<std::string>& args);
// "65536", "512K", "64M", "64MiB", "1G" -> bytes; raises on anything else.
size_t parseByteSize(const std::string& text);
// "30", "2.5" -> seconds, more than 0; raises on anything else.
double parseSeconds(const std::string& text);
// "30", "1.5h", "30m", "2d", "0" -> seconds, at least 0; raises on anything else.
double parseDuration(const std::string& text);
// "NAME=VALUE" with NAME a shell variable name; raises on anything else.
std::pair<std::string, std::string> parseEnvironmentEntry(const std::string& text);
// "24x80" -> rows and columns, each 1..65535; raises on anything else.
void parseTermSize(const std::string& text, int& rows, int& cols);

std::string korHelpText();

// [user@]host[:port] -> the ssh command that logs in to it with a terminal and, once logged
// in, runs loginNotice on this machine. Connections are not shared with other ssh processes:
// one that rides on another's connection would never run the notice.
std::vector<std::string> sshCommand(const std::string& host, const std::string& loginNotice);

}  // namespace kor
