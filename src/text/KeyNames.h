#pragma once
#include <string>
#include <vector>

namespace kor {

// The bytes of one key name ("up", "f5", "^C", "x", and the spellings of tmux: "Enter",
// "BSpace", "C-c", "M-x"); empty for an unknown name.
std::string keyBytes(const std::string& keyName);
// Every fixed key name (not single characters, ^X, C-x or M-x), the own ones first.
std::vector<std::string> keyNames();
// The list of key names that `key --help` shows: a "Key names:" line, the names in indented
// lines up to an empty line (completions read them from there), then the tmux spellings and
// the rules for the rest.
std::string keyNamesHelp();

// The bytes of the named keys in order; false, with unknown set to the name, at a name that is
// no key. With applicationCursor the cursor keys (and Home, End) are sent as a terminal sends
// them once the program has asked for application cursor keys: ESC O A for Up.
bool keySequence(const std::vector<std::string>& keys, std::string& bytes, std::string& unknown,
                 bool applicationCursor = false);
// Whether any of the keys is one whose bytes follow the cursor key mode.
bool hasCursorKey(const std::vector<std::string>& keys);
// What to say after "unknown key 'KEY'": "did you mean 'a' or 'b'?" when a few names are close
// to it, "" when the whole list (keyNamesHelp) helps more.
std::string keySuggestion(const std::string& key);

}  // namespace kor
