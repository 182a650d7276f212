#pragma once
// What the page asks the server besides the live terminal: the sessions with their state, and
// an ended session's output. Built on the session libraries' routines, as `sessions` and `read`
// are; nothing here prints.
#include <string>

#include <nlohmann/json.hpp>

#include "client/Connection.h"
#include "client/Error.h"

namespace kor {
namespace web {

// A session the page may name: a session name by the session name rule, addressed through
// its own control socket only (never a socket path, never a file in the current directory).
bool pageSessionName(const std::string& name);
Endpoint pageEndpoint(const std::string& name);

// Whether the sessions the server would show are this user's: a control directory of another
// user (a HOME that is not ours) is refused (why says so).
bool ownSessions(std::string& why);

// Every session, as `sessions --json` lists them, each with what the page shows beside:
// foreground (the program that has the terminal), idleSeconds, rows and cols where its daemon
// answered.
nlohmann::ordered_json sessionsListing();

// The most of a session's output the page is given to read: the newest this many bytes.
constexpr long long kOutputTextBytes = 1024 * 1024;
// The session's newest output as the terminal showed it (cleaned text, escapes removed);
// truncated when older output was left out.
Error outputText(const std::string& name, std::string& text, bool& truncated);

}  // namespace web
}  // namespace kor
