// A quoted word reads back as the original text in every shell that may read it: the remote
// set-up line's --env and --cwd values are read by whatever shell the host gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "base/ShellQuote.h"

using namespace kor;

namespace {

// What `printf %s WORD` prints in a shell, the command handed over in a file (no quoting of ours
// between the word and the shell).
std::string printedBy(const std::string& shell, const std::string& word) {
  char path[] = "/tmp/korquoteXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "(no file)";
  const std::string script = "printf %s " + word + "\n";
  if (write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size())) return "(not written)";
  close(fd);
  FILE* pipe = popen((shell + " " + path).c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pipe) pclose(pipe);
  unlink(path);
  return out;
}

}  // namespace

TEST(ShellQuote, QuotesForTheShell) {
  EXPECT_EQ(shellQuote("/a b/it's;rm"), "'/a b/it'\\''s;rm'");
  EXPECT_EQ(shellQuote("a\\b"), "'a'\\\\'b'");
}

// fish takes \' and \\ inside single quotes as escapes: "a\'; touch pwned #" once ran the touch.
TEST(ShellQuote, EveryShellReadsTheWordBack) {
  const std::string texts[] = {"a\\'; touch /nonexistent/pwned #", "it's", "\\\\", "back\\slash'", "$HOME `x` \"q\" %s",
                               "gr\xc3\xbc\xc3\x9f" "e"};
  for (const std::string& text : texts)
    for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish", "/bin/mksh", "/usr/bin/tcsh"}) {
      if (access(shell, X_OK) != 0) continue;
      if (std::string(shell) == "/usr/bin/tcsh" && text.find('\'') != std::string::npos) continue;  // its own rules
      EXPECT_EQ(printedBy(shell, shellQuote(text)), text) << shell << " " << text;
    }
}
