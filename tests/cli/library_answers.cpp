// One call of the client library, its answer printed as one JSON object for the "same answers
// everywhere" test: library_answers NAME run COMMAND TIMEOUT | read CURSOR | expect PATTERN
// CURSOR TIMEOUT. Bytes are printed in hex, so nothing needs escaping.
#include <korctl/korctl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Each byte becomes two lowercase digits, high half first: "\n" (0x0a) gives "0a", so the text is
// always twice the byte count and needs no escaping.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Only quotes, backslashes and newlines get a backslash form; every other byte is copied as it is.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// error is null on success and the kind's quoted name otherwise. fields is appended right after
// the message, so it must begin with ", ".
void print(const korctl::Status& status, const std::string& fields) {
  std::printf("{\"error\": %s, \"message\": %s%s}\n",
              status.ok() ? "null" : quoted(korctl::errorKindName(status.kind())).c_str(),
              quoted(status.message()).c_str(), fields.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count or unknown operation exits with 2 and prints nothing; a failing library
  // call still exits 0, its failure carried in "error".
  if (argc < 3) return 2;
  const korctl::Session session(argv[1]);
  const std::string op = argv[2];
  if (op == "run" && argc == 5) {
    korctl::RunOptions options;
    // atof and atoll give 0 for text that is not a number, so a bad argument runs with timeout or
    // cursor 0 rather than being refused.
    options.timeout = std::atof(argv[4]);
    korctl::RunResult result;
    const korctl::Status status = session.run(argv[3], &result, options);
    // The result's fields are printed even when the status is a failure, as the call left them.
    print(status, ", \"output\": \"" + hex(result.output) + "\", \"status\": " + std::to_string(result.exitStatus) +
                      ", \"ended\": " + (result.ended ? "true" : "false"));
  } else if (op == "read" && argc == 4) {
    korctl::ReadOptions options;
    options.cursor = std::atoll(argv[3]);
    korctl::Chunk chunk;
    const korctl::Status status = session.read(&chunk, options);
    print(status, ", \"data\": \"" + hex(chunk.data) + "\", \"cursor\": " + std::to_string(chunk.nextCursor));
  } else if (op == "expect" && argc == 6) {
    korctl::ExpectOptions options;
    options.cursor = std::atoll(argv[4]);
    options.timeout = std::atof(argv[5]);
    korctl::Match match;
    const korctl::Status status = session.expect(argv[3], &match, options);
    print(status, ", \"text\": \"" + hex(match.text) + "\", \"cursor\": " + std::to_string(match.cursor));
  } else {
    return 2;
  }
  return 0;
}
