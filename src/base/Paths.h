#pragma once
#include <string>
#include <vector>

namespace kor {

// Whether a file name is some name followed by suffix (".sock", ".gone", ...): the name before
// it may not be empty.
bool hasSuffixAfterName(const std::string& file, const std::string& suffix);

// Where a user's session files live: ~/.kor/sessions and ~/.kor/control.
std::string homeDir();
std::string sessionsDir();
// ~/.kor/control, or the directory the environment variable KOR_CONTROL_DIR names (a relative
// one from the current directory), which keeps sessions apart without a second HOME.
constexpr const char* kControlDirVariable = "KOR_CONTROL_DIR";
std::string controlDir();
// Whether the control directory is the default one under ~/.kor.
bool defaultControlDir();

std::string controlSocketPath(const std::string& name);
// NAME<suffix> beside the socket NAME.sock; "" for a socket whose name does not end in ".sock".
std::string besideSocket(const std::string& socketPath, const std::string& suffix);
// An ended session's output window, which its daemon moves out of memory (NAME.output).
constexpr const char* kEndedOutputSuffix = ".output";
std::string endedOutputPathFor(const std::string& socketPath);
std::string framingFilePath(const std::string& name);
// Raises for a name that breaks the session name rule.
std::string goneFilePath(const std::string& name);

bool isValidSessionName(const std::string& name);
// Why name cannot name a new session, or "" when it can: a new session's name keeps the
// session name rule. Sessions with other names (made before the rule was enforced, or on a
// socket path) stay reachable; only starting one is refused.
std::string newSessionNameProblem(const std::string& name);

// NAME as typed: an existing socket file is used as is, anything else is a session name.
std::string resolveSocketPath(const std::string& name);

// The ended reason of a session with its age ("killed (60s ago)"), or "" when there is none.
std::string readGoneReason(const std::string& name);
// The same, from the text of an ended-reason file and the current time.
std::string parseGoneReason(const std::string& content, long long now);
// An ended-reason file: the time and the reason on one line; then, when processes the session
// started outlived its end, a line "survivors=PID PID ...".
std::string goneFileContent(long long endedAt, const std::string& reason, const std::vector<long long>& survivors);
// The processes the session's end left living, as its ended-reason file says (none when there
// is no such file or line).
std::vector<long long> readGoneSurvivors(const std::string& name);

}  // namespace kor
