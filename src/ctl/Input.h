#pragma once
#include <string>
#include <vector>

#include "client/Session.h"

namespace kor {

// All of standard input, read in blocks up to end of input. Interrupted reads are retried and
// a non-blocking descriptor is waited on; any other read error raises std::runtime_error with
// the system's text, so a truncated input is never taken for the whole.
std::string readStdin();
// All of standard input for a command, as readStdin reads it; false when it cannot be read
// (reported as the command's).
bool bytesFromStdin(const char* command, std::string& bytes);
// The text of a command's argument given as "-": all of standard input, of any length, without
// one final line feed (as a file's last line ends). False when it cannot be read (reported).
bool textFromStdin(const char* command, std::string& text);
// Says on standard error that key is no key name, then the names it was probably meant to be,
// or else all of them.
void reportUnknownKey(const std::string& key);
// The hidden line typed on the terminal (getpass); false when there is no terminal to read it
// from (reported as writeln's).
bool typedSecret(std::string& line);
// Types bytes into the session for a command; 0 on success, 1 on failure (reported).
int sendInput(SessionClient& session, const std::string& bytes, bool hidden);

}  // namespace kor
