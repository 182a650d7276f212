#pragma once
// A session that lives on another host: the host runs the same korctl, and this machine keeps
// only a small record of how to reach it (an owner-only file in an owner-only directory under
// the control directory). Every command addressed to such a session runs the host's korctl
// through the transport (ssh with one shared connection per host, or any command that gives a
// byte stream to a shell there) with the same words.
#include <string>
#include <vector>

namespace kor {

// How a korctl and the korctl it forwards to agree: the forwarding words and markers below.
// A host whose korctl speaks another number is refused before anything is done there.
constexpr int kRemoteProtocol = 1;

struct RemoteRecord {
  std::string name;  // the session's name, here and on the host
  std::string host;  // [user@]host[:port] for ssh, or a label of the --via command
  std::vector<std::string> via;  // the transport's words; empty: ssh to host
  std::string korctl = "korctl";  // the shell text that runs korctl on the host
};

// The directory of the records: control directory + "/remote".
std::string remoteRecordDir();
// Whether NAME has a record (a valid session name with a readable record of ours).
bool loadRemoteRecord(const std::string& name, RemoteRecord& record);
// Writes the record (0600 in a 0700 directory); "" or why it could not.
std::string saveRemoteRecord(const RemoteRecord& record);
void removeRemoteRecord(const std::string& name);
// Every record, sorted by name.
std::vector<RemoteRecord> listRemoteRecords();

// The record's file text and back (false for text that is no record).
std::string remoteRecordText(const RemoteRecord& record);
bool parseRemoteRecord(const std::string& text, RemoteRecord& record);

// The words of a --via command: split at blanks (no quoting).
std::vector<std::string> viaWords(const std::string& text);

// How the host's korctl is to treat its standard input and output.
enum class RemoteStdin {
  kPass,      // standard input is the caller's data (write, writeln): passed through
  kHold,      // held open, empty, by the caller: its end means the link dropped
  kTerminal,  // attach and observe: a terminal at the host (ssh -tt), no markers
};

// The transport's argument vector without the remote line: ssh with a shared connection per
// host under the control directory (ControlMaster=auto, so a dead master is replaced by the next
// command), or the --via words. batch: no password prompts, a short connect time (probes).
std::vector<std::string> transportWords(const RemoteRecord& record, RemoteStdin input, bool batch = false);
// The shell line the host runs: its korctl, the forwarding word, the words quoted.
std::string remoteCommandLine(const RemoteRecord& record, const std::vector<std::string>& words, RemoteStdin input);

}  // namespace kor
