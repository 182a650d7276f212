// korctl_example NAME [SHELL]: a program on korctl's client library. It opens a local session,
// runs a command and reads its output and exit status, shows what errors look like, types a
// line to a program and waits for its answer, and kills the session.
//
//   c++ -std=c++17 korctl_example.cpp $(pkg-config --cflags --libs korctl)
#include <korctl/korctl.h>

#include <iostream>
#include <string>

namespace {

int fail(const char* what, const korctl::Status& status) {
  std::cerr << what << ": " << status.toString() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "example";
  korctl::OpenOptions open;
  open.shell = argc > 2 ? argv[2] : "/bin/sh";
  korctl::Session session(name);
  korctl::Status status = korctl::Session::open(name, open, &session);
  if (!status.ok()) return fail("open", status);

  // A command's output, verbatim, and its exit status: a failing command is a result too.
  korctl::RunResult result;
  status = session.run("echo hello from $KORCTL_SESSION; (exit 3)", &result);
  if (!status.ok()) return fail("run", status);
  std::cout << result.output << "exit status " << result.exitStatus << "\n";

  // A run that does not end in time is an error value, with what the command printed so far
  // (the command is interrupted, and the run returns once the shell is back at its prompt).
  korctl::RunOptions brief;
  brief.timeout = 1;
  status = session.run("echo started; sleep 30", &result, brief);
  std::cout << korctl::errorKindName(status.kind()) << ", printed so far: " << result.output;

  // Typing to a program that reads a line, and waiting for its answer.
  session.writeln("read answer; echo \"got [$answer]\"");
  session.writeln("42");
  korctl::Match match;
  korctl::ExpectOptions since;
  since.afterInput = true;
  since.timeout = 10;
  status = session.expect("got \\[[0-9]+\\]", &match, since);
  if (!status.ok()) return fail("expect", status);
  std::cout << "matched at cursor " << (match.cursor > 0 ? "> 0" : "0") << "\n";

  status = session.key({"no-such-key"});
  std::cout << "a key that does not exist: " << korctl::errorKindName(status.kind()) << "\n";

  status = session.kill(10);
  if (!status.ok()) return fail("kill", status);
  status = session.info(nullptr);
  std::cout << "after kill: " << korctl::errorKindName(status.kind()) << "\n";
  return 0;
}
