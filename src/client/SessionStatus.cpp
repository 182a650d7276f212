/*
 * Translates between the status record's key=value text, the typed SessionStatus and JSON through
 * one table of per-field codecs, then answers questions about a decoded status. Each table entry
 * pairs a key with three function pointers, to write a line, to read one and to render JSON,
 * mostly built from overloads picked by the member's type. The table's order is the order lines
 * are encoded in. Decoding first splits the text into first-seen key/value pairs kept in fields,
 * then runs the reader of each known key present; JSON is built from those same pairs, so it lists
 * only what the record carried. The judgement functions read only typed members.
 */
#include "client/SessionStatus.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/Wire.h"
#include "text/Numbers.h"

namespace kor {

namespace {

using Json = nlohmann::ordered_json;

// ---- How each kind of value is written, read and shown in JSON

// Numbers in decimal, read like atoll (no digits: 0).
std::optional<std::string> written(long long value) { return std::to_string(value); }
std::optional<std::string> written(int value) { return std::to_string(value); }
void read(const std::string& text, long long& value) { value = parseLongLong(text); }
// Clamps rather than truncates, so "99999999999" reads as INT_MAX and "-99999999999" as INT_MIN.
void read(const std::string& text, int& value) {
  const long long number = parseLongLong(text);
  value = number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : static_cast<int>(number);
}
// Flags: exactly "1" is set, anything else is not.
std::optional<std::string> written(bool value) { return std::string(value ? "1" : "0"); }
void read(const std::string& text, bool& value) { value = text == "1"; }
std::optional<std::string> written(const std::string& value) { return value; }
void read(const std::string& text, std::string& value) { value = text; }
// A number that may be missing: written only when there is one.
std::optional<std::string> written(const std::optional<int>& value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}
// Any text at all, even one without digits, sets the value (to 0 then), so the field counts as
// present whenever its key is.
void read(const std::string& text, std::optional<int>& value) {
  int number = 0;
  read(text, number);
  value = number;
}
// A flag that may be unknown: 1, 0, and anything else unknown. Written only when known, unless
// the field says unknown as -1 (triState below).
std::optional<std::string> written(const std::optional<bool>& value) {
  if (!value) return std::nullopt;
  return std::string(*value ? "1" : "0");
}
// "-1", the unknown that triState writes, reads back as unknown here, as does any other text.
void read(const std::string& text, std::optional<bool>& value) {
  if (text == "1") value = true;
  else if (text == "0") value = false;
  else value = std::nullopt;
}

Json jsonOf(long long value) { return value; }
Json jsonOf(int value) { return value; }
Json jsonOf(bool value) { return value; }
Json jsonOf(const std::string& value) { return value; }
// An unset optional shows as JSON null rather than being left out, so the key stays in the object.
Json jsonOf(const std::optional<int>& value) { return value ? Json(*value) : Json(nullptr); }
Json jsonOf(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

// Any value other than the two named ones shows as "done".
const char* loginWord(LoginProgress login) {
  switch (login) {
    case LoginProgress::kConnecting:
      return "connecting";
    case LoginProgress::kAtPrompt:
      return "prompt";
    case LoginProgress::kDone:
      break;
  }
  return "done";
}

// ---- The fields, in the order the record lists them

struct FieldCodec {
  // Serves both as the record's key and as the JSON member's name.
  const char* key;
  std::optional<std::string> (*write)(const SessionStatus& status);  // nullopt: the line is left out
  // Called only for keys the record carries; an absent key leaves the member at its default.
  void (*read)(SessionStatus& status, const std::string& value);
  Json (*json)(const SessionStatus& status);
};

// A field written whenever its value is (an optional one only when set).
template <auto member>
FieldCodec plain(const char* key) {
  // The member pointer is a template argument, so these lambdas capture nothing and convert to the
  // plain function pointers FieldCodec holds; a member type without written, read and jsonOf
  // overloads fails to compile.
  return {key, [](const SessionStatus& s) { return written(s.*member); },
          [](SessionStatus& s, const std::string& text) { read(text, s.*member); },
          [](const SessionStatus& s) { return jsonOf(s.*member); }};
}
// A flag written as 1, 0 or -1 (unknown), in JSON too.
template <auto member>
FieldCodec triState(const char* key) {
  // Unlike plain, the line is never left out: an unknown value is written as "-1", which the
  // optional<bool> reader turns back into unknown.
  return {key,
          [](const SessionStatus& s) -> std::optional<std::string> {
            const std::optional<bool>& value = s.*member;
            return std::string(!value ? "-1" : *value ? "1" : "0");
          },
          [](SessionStatus& s, const std::string& text) { read(text, s.*member); },
          [](const SessionStatus& s) {
            const std::optional<bool>& value = s.*member;
            return Json(!value ? -1 : *value ? 1 : 0);
          }};
}
// A time in seconds since the epoch; in JSON null when unknown (not positive).
template <auto member>
FieldCodec epoch(const char* key) {
  FieldCodec codec = plain<member>(key);
  // Only the JSON changes: the record still carries the raw number, so created=0 stays "0" in the
  // text but becomes null in JSON.
  codec.json = [](const SessionStatus& s) { return statusTimeJson(s.*member); };
  return codec;
}
// A text field left out while empty.
template <auto member>
FieldCodec unlessEmpty(const char* key) {
  // Reading is unchanged; a record without the line leaves the member empty, which matches what
  // was left out.
  FieldCodec codec = plain<member>(key);
  codec.write = [](const SessionStatus& s) -> std::optional<std::string> {
    if ((s.*member).empty()) return std::nullopt;
    return s.*member;
  };
  return codec;
}
// A field only an ended session's record carries.
template <auto member>
FieldCodec whenEnded(const char* key) {
  // Reading does not look at state, so an ended= line in a live session's record is still taken
  // in.
  FieldCodec codec = plain<member>(key);
  codec.write = [](const SessionStatus& s) -> std::optional<std::string> {
    if (!s.ended) return std::nullopt;
    return written(s.*member);
  };
  return codec;
}

// Built once on first use; a function-local static is initialised exactly once even when threads
// race to it.
const std::vector<FieldCodec>& fieldCodecs() {
  static const std::vector<FieldCodec> codecs = {
      plain<&SessionStatus::name>("name"),
      {"host", [](const SessionStatus& s) { return written(s.host); },
       [](SessionStatus& s, const std::string& text) { s.host = text; },
       [](const SessionStatus& s) { return statusHostJson(s.host); }},
      {"state", [](const SessionStatus& s) -> std::optional<std::string> { return std::string(s.ended ? "ended" : "live"); },
       [](SessionStatus& s, const std::string& text) { s.ended = text == "ended"; },
       [](const SessionStatus& s) { return Json(s.ended ? "ended" : "live"); }},
      plain<&SessionStatus::connected>("connected"),
      plain<&SessionStatus::pid>("pid"),
      plain<&SessionStatus::shellPid>("shellPid"),
      epoch<&SessionStatus::created>("created"),
      epoch<&SessionStatus::lastActivity>("lastActivity"),
      plain<&SessionStatus::headCursor>("headCursor"),
      plain<&SessionStatus::tailCursor>("tailCursor"),
      plain<&SessionStatus::scrollback>("scrollback"),
      plain<&SessionStatus::rows>("rows"),
      plain<&SessionStatus::cols>("cols"),
      plain<&SessionStatus::inputCursor>("inputCursor"),
      plain<&SessionStatus::foreground>("foreground"),
      plain<&SessionStatus::foregroundPid>("foregroundPid"),
      plain<&SessionStatus::quietMs>("quietMs"),
      triState<&SessionStatus::prompt>("prompt"),
      plain<&SessionStatus::lastStatus>("lastStatus"),
      triState<&SessionStatus::paste>("paste"),
      plain<&SessionStatus::echo>("echo"),
      plain<&SessionStatus::icanon>("icanon"),
      plain<&SessionStatus::readsInput>("readsInput"),
      plain<&SessionStatus::cursorKeys>("cursorKeys"),
      plain<&SessionStatus::keypad>("keypad"),
      plain<&SessionStatus::waitRead>("waitRead"),
      plain<&SessionStatus::readLimit>("readLimit"),
      plain<&SessionStatus::waitQuiet>("waitQuiet"),
      plain<&SessionStatus::timeline>(kTimelineField),
      plain<&SessionStatus::sourcedInput>(kSourcedInputField),
      unlessEmpty<&SessionStatus::shellPath>("shellPath"),
      plain<&SessionStatus::term>("term"),
      unlessEmpty<&SessionStatus::title>("title"),
      unlessEmpty<&SessionStatus::audit>("audit"),
      unlessEmpty<&SessionStatus::auditError>("auditError"),
      plain<&SessionStatus::answersQueries>(kAnswersQueriesField),
      plain<&SessionStatus::runs>(kRunsField),
      {"login", [](const SessionStatus& s) -> std::optional<std::string> { return std::string(loginWord(s.login)); },
       [](SessionStatus& s, const std::string& text) {
         // Any word other than "prompt" or "connecting", and a record without the line, mean
         // logged in.
         s.login = text == "prompt" ? LoginProgress::kAtPrompt
                   : text == "connecting" ? LoginProgress::kConnecting
                                          : LoginProgress::kDone;
       },
       [](const SessionStatus& s) { return Json(loginWord(s.login)); }},
      unlessEmpty<&SessionStatus::loginPrompt>("loginPrompt"),
      whenEnded<&SessionStatus::endedAt>("ended"),
      whenEnded<&SessionStatus::endedReason>("endedReason"),
      whenEnded<&SessionStatus::exitStatus>("exitStatus"),
      whenEnded<&SessionStatus::exitSignal>("exitSignal"),
      whenEnded<&SessionStatus::keptUntil>("keptUntil"),
  };
  return codecs;
}

}  // namespace

// A linear scan; since decoding keeps each key once, the first match is the only one. The pointer
// points into fields and is valid only while fields is not modified.
const std::string* SessionStatus::field(const std::string& key) const {
  for (const auto& entry : fields)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

// Keys are written as they are; only values are scanned for line breaks.
std::string encodeStatusRecord(const SessionStatus& status) {
  std::string text;
  for (const FieldCodec& codec : fieldCodecs()) {
    const std::optional<std::string> value = codec.write(status);
    if (!value) continue;
    text += codec.key;
    text += '=';
    // Marks where the value begins, so only its characters are replaced. An "=" in a value needs
    // no care, since decoding splits at the first one: title "a\nb=c" becomes the line title=a
    // b=c.
    const size_t at = text.size();
    text += *value;
    for (size_t i = at; i < text.size(); ++i)  // one line each, whatever a value holds
      if (text[i] == '\n' || text[i] == '\r') text[i] = ' ';
    text += '\n';
  }
  return text;
}

SessionStatus decodeStatusRecord(const std::string& text) {
  SessionStatus status;
  // With no zero byte, find gives npos and the whole text is kept.
  status.record = text.substr(0, text.find('\0'));
  const std::string& record = status.record;
  // Lets a later line with an already seen key be dropped, and gives the codec pass below a direct
  // lookup.
  std::unordered_map<std::string, size_t> seen;  // key -> its place in fields
  for (size_t start = 0; start < record.size();) {
    size_t end = record.find('\n', start);
    // A last line without a line end is still read.
    if (end == std::string::npos) end = record.size();
    // Searches only within this line; without an "=" the result is end.
    const size_t equals = static_cast<size_t>(std::find(record.begin() + start, record.begin() + end, '=') - record.begin());
    // Lines without "=", empty ones included, carry no field and are skipped.
    if (equals < end) {
      std::string key = record.substr(start, equals - start);
      // emplace fails for a key already seen, so "rows=24\nrows=30" keeps rows=24.
      if (seen.emplace(key, status.fields.size()).second)
        status.fields.emplace_back(std::move(key), record.substr(equals + 1, end - equals - 1));
    }
    // May step past the text's end after its last line, which ends the loop.
    start = end + 1;
  }
  // Runs in table order over the known keys only; keys the table does not know stay just in
  // fields.
  for (const FieldCodec& codec : fieldCodecs()) {
    const auto found = seen.find(codec.key);
    if (found != seen.end()) codec.read(status, status.fields[found->second].second);
  }
  return status;
}

// Zero and negative seconds both mean unknown.
Json statusTimeJson(long long seconds) { return seconds >= 1 ? Json(seconds) : Json(nullptr); }

Json statusHostJson(const std::string& host) { return host.empty() ? Json(nullptr) : Json(host); }

// Walks fields rather than the table, so the object holds exactly the record's keys in its order,
// and a status built without decoding gives {}. A known key shows its decoded value, not its text:
// prompt=x decodes as unknown and shows as -1.
Json statusJson(const SessionStatus& status) {
  std::unordered_map<std::string, const FieldCodec*> known;
  for (const FieldCodec& codec : fieldCodecs()) known.emplace(codec.key, &codec);
  Json object = Json::object();
  for (const auto& [key, value] : status.fields) {
    const auto codec = known.find(key);
    object[key] = codec == known.end() ? Json(value) : codec->second->json(status);
  }
  return object;
}

std::string statusJsonLine(const SessionStatus& status) {
  // No indentation, non-ASCII kept as it is, and invalid UTF-8 replaced by U+FFFD instead of
  // throwing.
  return statusJson(status).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Comparing the optional to true is false when it is empty, so a shell that never marked a prompt
// is not at one.
bool atPrompt(const SessionStatus& status) { return !status.ended && status.prompt == true; }

TerminalHolder terminalHolder(const SessionStatus& status) {
  TerminalHolder holder;
  // Either process id unknown leaves kUnknown, with group and program unset.
  if (status.foregroundPid <= 0 || status.shellPid <= 0) return holder;
  // The foreground group equal to the shell's pid means the shell's own group holds the terminal.
  if (status.foregroundPid == status.shellPid) {
    holder.who = Holder::kShell;
    return holder;
  }
  holder.who = Holder::kOther;
  holder.group = status.foregroundPid;
  holder.program = status.foreground;
  return holder;
}

bool shellHasTerminal(const SessionStatus& status) { return terminalHolder(status).who == Holder::kShell; }

bool terminalEchoes(const SessionStatus& status) {
  // Either flag unknown answers false.
  if (!status.echo || !status.icanon) return false;
  // echo=0 icanon=1 gives false; echo=1 gives true whatever icanon is; echo=0 icanon=0 gives true,
  // since a line editor echoes.
  return *status.echo || !*status.icanon;
}

std::string secretWouldEchoText(const std::string& name, const SessionStatus& status) {
  return "the terminal of session '" + name + "' echoes input (" +
         (status.foreground.empty() ? std::string("no password prompt has it") : status.foreground + " has it") +
         "), so the secret would show in its output; nothing sent";
}

// A missing reason shows as "?", and a non-positive endedAt leaves the age off.
std::string endedReasonText(const SessionStatus& status, long long now) {
  const std::string text = status.endedReason.empty() ? "?" : status.endedReason;
  if (status.endedAt <= 0) return text;
  // endedAt 1000 at now 1012 gives "(12s ago)"; a negative age, from a clock behind endedAt, is
  // shown as 0.
  const long long age = now - status.endedAt;
  return text + " (" + std::to_string(age < 0 ? 0 : age) + "s ago)";
}

std::string endedReasonText(const SessionStatus& status) {
  // std::time gives whole seconds since the epoch, the unit endedAt is in.
  return endedReasonText(status, static_cast<long long>(std::time(nullptr)));
}

bool loginPending(const SessionStatus& status) { return status.login != LoginProgress::kDone; }

// A logged-in session gets "", which callers can take as nothing to say.
std::string loginWaitText(const std::string& name, const SessionStatus& status) {
  switch (status.login) {
    case LoginProgress::kAtPrompt:
      return "session '" + name + "' waits at a login prompt: " + status.loginPrompt +
             " (answer it with `korctl writeln " + name + " ANSWER`, or `korctl writeln " + name +
             " --secret` for a password)";
    case LoginProgress::kConnecting:
      return "session '" + name + "' is still logging in (`korctl read " + name + "` shows it)";
    case LoginProgress::kDone:
      break;
  }
  return "";
}

}  // namespace kor
