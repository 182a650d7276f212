// Remote session records and the transport to their hosts.
#include "sessions/RemoteRecord.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/Paths.h"
#include "base/PrivateDir.h"
#include "base/PrivateFile.h"
#include "base/ShellQuote.h"

namespace kor {

namespace {

// Upper bound in bytes on the record text that loadRemoteRecord reads.
constexpr size_t kMaxRecord = 16384;

std::string recordPath(const std::string& name) { return remoteRecordDir() + "/" + name; }

// [user@]host[:port] as ssh's destination and port ("" when none). A bracketed address keeps
// its colons: [::1]:2222.
void splitHostPort(const std::string& host, std::string& destination, std::string& port) {
  // The defaults are the whole text as destination and no port; they stay whenever the text cannot
  // be split.
  destination = host;
  port.clear();
  const size_t at = host.find('@');
  const size_t hostStart = at == std::string::npos ? 0 : at + 1;
  if (host.compare(hostStart, 1, "[") == 0) {
    const size_t close = host.find(']', hostStart);
    if (close == std::string::npos) return;
    // "me@[::1]:2222" gives destination "me@::1" and port "2222". Without a ']' everything stays
    // as given.
    destination = host.substr(0, hostStart) + host.substr(hostStart + 1, close - hostStart - 1);
    if (host.compare(close + 1, 1, ":") == 0) port = host.substr(close + 2);
    return;
  }
  const size_t colon = host.find(':', hostStart);
  // Text with more than one colon and no brackets is taken as an IPv6 address, so "fe80::1" stays
  // whole with no port. "box:22" gives "box" and "22".
  if (colon == std::string::npos || host.find(':', colon + 1) != std::string::npos) return;  // bare IPv6
  destination = host.substr(0, colon);
  port = host.substr(colon + 1);
}

}  // namespace

std::string remoteRecordDir() { return controlDir() + "/remote"; }

std::string remoteRecordText(const RemoteRecord& record) {
  std::string text = "host=" + record.host + "\nkorctl=" + record.korctl + "\n";
  for (const std::string& word : record.via) text += "via=" + word + "\n";
  return text;
}

bool parseRemoteRecord(const std::string& text, RemoteRecord& record) {
  bool hasHost = false;
  size_t start = 0;
  // Lines without '=' and unknown keys are skipped, and a value keeps any later '=' characters. A
  // later host or korctl line replaces an earlier one, while via lines accumulate.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "host") {
      record.host = value;
      hasHost = !value.empty();
    } else if (key == "korctl") {
      record.korctl = value;
    } else if (key == "via") {
      record.via.push_back(value);
    }
  }
  // A file without a korctl line keeps the record's korctl, which loadRemoteRecord has reset to
  // the default "korctl".
  return hasHost && !record.korctl.empty();
}

bool loadRemoteRecord(const std::string& name, RemoteRecord& record) {
  // The name becomes part of a path, so only names that pass isValidSessionName are read.
  if (!isValidSessionName(name)) return false;
  std::string text;
  if (!readOwnSmallFile(recordPath(name), kMaxRecord, text)) return false;
  // Reset before parsing so that fields of an earlier record, above all via words, do not carry
  // over.
  record = RemoteRecord();
  record.name = name;
  return parseRemoteRecord(text, record);
}

std::string saveRemoteRecord(const RemoteRecord& record) {
  const std::string text = remoteRecordText(record);
  // Each field is written as one line, so the text has exactly two lines plus one per via word. An
  // extra line end inside a field would read back as a separate key, so such a record is refused.
  if (std::count(text.begin(), text.end(), '\n') != static_cast<long>(2 + record.via.size()))
    return "a line end in the host, --via or --korctl text";
  ensurePrivateDir(remoteRecordDir());
  // The directory is checked after it is made, and nothing is written when the check fails.
  const std::string problem = privateDirProblem(remoteRecordDir(), true);
  if (!problem.empty()) return problem;
  const std::string path = recordPath(record.name);
  // The text is written to path + ".new" first and then replaces the record.
  return replaceFileAtomically(path, path + ".new", text);
}

void removeRemoteRecord(const std::string& name) {
  // A failed unlink, such as when no record of that name exists, is ignored.
  if (isValidSessionName(name)) unlink(recordPath(name).c_str());
}

std::vector<RemoteRecord> listRemoteRecords() {
  std::vector<RemoteRecord> records;
  DIR* dir = opendir(remoteRecordDir().c_str());
  if (!dir) return records;
  while (dirent* entry = readdir(dir)) {
    RemoteRecord record;
    // Every directory entry goes through loadRemoteRecord, so entries that are not valid names or
    // do not parse are skipped.
    if (loadRemoteRecord(entry->d_name, record)) records.push_back(record);
  }
  closedir(dir);
  std::sort(records.begin(), records.end(),
            [](const RemoteRecord& a, const RemoteRecord& b) { return a.name < b.name; });
  return records;
}

std::vector<std::string> viaWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The appended space flushes the last word, and runs of blanks make no empty words, e.g. " ssh
  // -J x" gives "ssh", "-J", "x".
  for (char c : text + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

std::vector<std::string> transportWords(const RemoteRecord& record, RemoteStdin input, bool batch) {
  // --via words are returned as they stand; input and batch shape only the ssh command.
  if (!record.via.empty()) return record.via;
  std::string destination, port;
  splitHostPort(record.host, destination, port);
  ensurePrivateDir(controlDir() + "/ssh");
  // %C lets ssh name one control socket per connection, inside the ssh directory made just above.
  std::vector<std::string> words = {"ssh", "-o", "ControlMaster=auto", "-o", "ControlPath=" + controlDir() + "/ssh/%C",
                                    "-o", "ControlPersist=10m"};
  if (batch) words.insert(words.end(), {"-o", "BatchMode=yes", "-o", "ConnectTimeout=5"});
  if (input == RemoteStdin::kTerminal) words.push_back("-tt");
  if (!port.empty()) words.insert(words.end(), {"-p", port});
  // "--" ends ssh's options, so a destination beginning with '-' is not read as one. For
  // "me@box:2222" with batch and kTerminal, the words are: ssh, the three control options,
  // BatchMode, ConnectTimeout, -tt, -p 2222, --, me@box.
  words.push_back("--");
  words.push_back(destination);
  return words;
}

std::string remoteCommandLine(const RemoteRecord& record, const std::vector<std::string>& words, RemoteStdin input) {
  // korctl stays unquoted because it is shell text, while each word is quoted. kHold adds ":hold"
  // and kTerminal adds ":tty", e.g. "--forwarded=1:hold".
  std::string line = record.korctl + " --forwarded=" + std::to_string(kRemoteProtocol);
  if (input == RemoteStdin::kHold) line += ":hold";
  if (input == RemoteStdin::kTerminal) line += ":tty";
  for (const std::string& word : words) line += " " + shellQuote(word);
  return line;
}

}  // namespace kor
