#pragma once
// Terminal queries taken out of output shown on a real terminal.
//
// Output a program printed long ago still holds the queries it sent its terminal then: cursor
// position and status reports, device attributes, mode and setting requests, colour and palette
// queries, terminal name and capability queries. Replayed to a real terminal, each one is
// answered again, and the answers arrive as keystrokes. The filter removes them and passes
// every other byte on unchanged, in order. Output comes in chunks, so a sequence split between
// two chunks is held back until its end shows what it is.
//
// The session's daemon answers some queries itself, as they come, from its own model of the
// terminal (answeredQuery below): live output shown by attach and observe loses those, so the
// program is answered once, whoever watches.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kor {

struct QueryFilter {
  enum class State : uint8_t { Ground, Escape, Csi, String, StringEscape, PassString, PassStringEscape };
  State state = State::Ground;
  char introducer = 0;  // ']' or 'P' for the string being read
  std::string held;     // the sequence read so far, not yet passed on
  bool answeredOnly = false;  // takes out only the queries the daemon answers (live output)
};

// The queries the daemon answers, by the parts of a control sequence (ESC [ leader params
// intermediates final): primary and secondary device attributes (c, >c), device status and
// cursor position reports (5n, 6n, ?6n), DEC private mode requests (?$p) and the window size
// reports (14t, 16t, 18t, 19t).
bool answeredQuery(char leader, const std::vector<long>& params, const std::string& intermediates, char final);
// Which window report a "CSI N t" asks for that the daemon answers: 14 (text area in pixels),
// 16 (character cell in pixels), 18 (text area in characters), 19 (screen in characters).
bool answeredWindowReport(long first);

// The colours an operating system command asks for: OSC 10, 11 or 12 with "?" (foreground,
// background, cursor colour; "10;?;?" asks for 10 and 11), or OSC 4 with index;? pairs
// (palette entries); index -1 for 10 to 12. Empty when it asks for none, or sets anything.
struct ColourAsked {
  int command;
  int index;
};
std::vector<ColourAsked> coloursAsked(const std::string& payload);

// The bytes of chunk that may reach the terminal; a sequence still open at the end of chunk
// stays in the filter.
std::string filterQueries(QueryFilter& filter, const std::string& chunk);

// Whatever the filter still holds, as it is (the end of the replay: what follows is live).
std::string releaseQueries(QueryFilter& filter);

// What attach shows: history through one filter, live output through the other.
struct ReplayFilter {
  QueryFilter history;
  QueryFilter live{QueryFilter::State::Ground, 0, "", true};
  bool liveAnswered = false;  // the daemon answers queries itself
};

// An output chunk that ends at nextCursor, as attach shows it: bytes before the cursor live
// (where attach began) are history and lose every query; the rest lose the queries the daemon
// answers, when it does, and pass unchanged otherwise.
std::string replayedOutput(ReplayFilter& filter, const std::string& data, int64_t nextCursor, int64_t live);

}  // namespace kor
