#pragma once
// How `run` carries CMD to the shell in a typed frame so that the shell reads back exactly CMD,
// whatever bytes it holds: in a here-document (a pasted frame quotes it as the shell flavour
// wants, see ShellFlavour).
#include <cstddef>
#include <string>

namespace kor {

// No line `run` types is longer than this: a shell that reads the terminal in canonical mode
// keeps at most 4095 bytes of a line, busybox sh's line editor about 1024.
constexpr size_t kMaxTypedLine = 900;

// The here-document of a typed frame, from its operator to its delimiter line. When every line
// of cmd fits kMaxTypedLine it is quoted and its body is cmd itself: "<<'D'\n" cmd "\nD\n".
// Otherwise it is unquoted, "<<D\n", with "\", "$" and "`" escaped by a backslash and the
// lines continued by backslash-newline before they pass the limit, so the shell restores cmd.
std::string hereDocument(const std::string& cmd, const std::string& delimiter);

}  // namespace kor
