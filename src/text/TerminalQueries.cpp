/*
 * Removes terminal queries from a byte stream that arrives in chunks, using a state machine whose
 * whole state lives in QueryFilter: its state, the bytes of an open sequence held back in held,
 * and the string introducer. filterQueries copies plain text in runs and hands each other byte to
 * step, which dispatches to stepEscape, stepCsi or the string states. When a sequence ends,
 * isQueryCsi or isQueryString decides whether it is dropped or passed on whole. With answeredOnly
 * set, only what answeredQuery and coloursAsked recognise is removed, and replayedOutput splits a
 * chunk at the live cursor between a history filter and a live one.
 */
#include "text/TerminalQueries.h"

#include <algorithm>

#include "base/ControlSequence.h"

namespace kor {

namespace {

constexpr char kEnq = 0x05;  // asks for the answerback message
// Once an escape or CSI holds more than this many bytes, it is passed on as it stands, and the
// rest of it flows through from Ground.
constexpr size_t kMaxCsi = 256;
constexpr size_t kMaxQueryString = 512;  // longer strings set something; queries are short

using State = QueryFilter::State;

// Compared as unsigned, so bytes from 0x80 up, such as UTF-8 inside a sequence, do not count as
// controls.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20; }
// CAN and SUB cancel a sequence in progress, and the filter then passes on what it held.
bool endsSequence(char c) { return c == kCan || c == kSub; }

// A whole control sequence "ESC [ ... final", controls inside it left out.
ControlSequence parseCsi(const std::string& sequence) {
  // Skips the two introducer bytes and the final byte, so for ESC [ ? 6 n the body handed to
  // splitControlSequence is "?6"; a control inside the sequence is left out of the parse.
  std::string body;
  for (size_t i = 2; i + 1 < sequence.size(); ++i)
    if (!isControl(sequence[i])) body += sequence[i];
  return splitControlSequence(body);
}

bool noParamOrZero(const ControlSequence& csi) {
  // "CSI c" and "CSI 0 c" ask the same thing, so both count as a request; any other parameter does
  // not.
  return csi.params.empty() || (csi.params.size() == 1 && csi.params[0] <= 0);
}

bool isQueryCsi(const std::string& sequence, bool answeredOnly) {
  const ControlSequence c = parseCsi(sequence);
  const char final = sequence.back();
  if (answeredOnly) return answeredQuery(c.leader, c.params, c.intermediates, final);
  const std::string& in = c.intermediates;
  if (in.empty()) {
    switch (final) {
      case 'n':  // device status, cursor position (and the DEC forms)
        return c.leader == 0 || c.leader == '?';
      case 'c':  // primary, secondary, tertiary device attributes
        return (c.leader == 0 || c.leader == '>' || c.leader == '=') && noParamOrZero(c);
      case 'q':  // terminal name and version
        return c.leader == '>';
      case 't': {  // window reports: state, position, sizes, icon label, title
        // Only the listed first parameters ask for a report: "CSI 18 t" gives first 18 and is a
        // query, while "CSI 8;24;80 t" has first 8 and passes.
        long first = c.params.empty() ? -1 : c.params[0];
        return c.leader == 0 && (first == 11 || first == 13 || first == 14 || first == 15 || first == 16 ||
                                 first == 18 || first == 19 || first == 20 || first == 21);
      }
      case 'x':  // terminal parameters
        return c.leader == 0 && (c.params.empty() || (c.params.size() == 1 && c.params[0] <= 1));
      case 'u':  // keyboard protocol flags
      case 'm':  // key modifier options
      case 'S':  // graphics attributes
        return c.leader == '?';
      default:
        return false;
    }
  }
  if (in == "$") return final == 'p' || final == 'u' || final == 'w';  // mode, state, presentation reports
  if (in == "*") return final == 'y';                                   // checksum of an area
  if (in == "\"") return final == 'v';                                  // displayed extent
  if (in == "&") return final == 'u';                                   // user-preferred character set
  if (in == "'" || in == "#") return final == '|';                      // locator position, SGR report
  return false;
}

// An operating system command: colour and palette queries ask with a "?" in place of a colour.
bool isQueryOsc(const std::string& payload, bool answeredOnly) {
  if (answeredOnly) return !coloursAsked(payload).empty();
  size_t semicolon = payload.find(';');
  if (semicolon == std::string::npos) return false;
  const std::string command = payload.substr(0, semicolon);
  long number = -1;
  // At most five digits, so std::stol cannot overflow; any other command keeps number -1 and is
  // not a colour command.
  if (!command.empty() && command.find_first_not_of("0123456789") == std::string::npos && command.size() < 6)
    number = std::stol(command);
  const bool colours = number == 4 || number == 5 || (number >= 10 && number <= 19) || number == 52;
  if (!colours) return false;
  size_t at = semicolon + 1;
  for (;;) {
    size_t next = payload.find(';', at);
    // Any ';'-separated piece that is exactly "?" makes it a query: for "11;?", at is 3 and the
    // rest compares equal, while "4;1;rgb:…" has no such piece and passes.
    if (payload.compare(at, next == std::string::npos ? std::string::npos : next - at, "?") == 0) return true;
    if (next == std::string::npos) return false;
    at = next + 1;
  }
}

// A device control string: status-string and capability requests.
bool isQueryDcs(const std::string& payload) {
  size_t i = 0;
  while (i < payload.size() && payload[i] >= 0x30 && payload[i] <= 0x3f) ++i;
  return payload.compare(i, 2, "$q") == 0 || payload.compare(i, 2, "+q") == 0;
}

// held is a whole string: introducer, payload and terminator (or the ESC that broke it off).
bool isQueryString(const QueryFilter& filter, size_t terminatorLength) {
  const std::string& held = filter.held;
  // The two introducer bytes and the terminator are cut away: 1 byte for BEL, 2 for ESC \, and 0
  // when a following ESC broke the string off.
  std::string payload = held.substr(2, held.size() - 2 - terminatorLength);
  if (filter.introducer == ']') return isQueryOsc(payload, filter.answeredOnly);
  // In answeredOnly mode no device control string is taken out.
  return !filter.answeredOnly && isQueryDcs(payload);
}

void pass(QueryFilter& filter, std::string& out) {
  out += filter.held;
  filter.held.clear();
}

// A query goes; the controls inside it act as they would have.
void drop(QueryFilter& filter, std::string& out) {
  // Starts at 1 to leave out the ESC; a CR or LF held inside the CSI is written out, so the screen
  // moves as it would have.
  for (size_t i = 1; i < filter.held.size(); ++i)
    if (isControl(filter.held[i])) out += filter.held[i];
  filter.held.clear();
}

void endString(QueryFilter& filter, size_t terminatorLength, std::string& out) {
  if (isQueryString(filter, terminatorLength)) {
    // A query string is dropped whole; unlike drop, no control inside it is written out.
    filter.held.clear();
  } else {
    pass(filter, out);
  }
  filter.state = State::Ground;
}

void startEscape(QueryFilter& filter) {
  // held restarts as the lone ESC, so whatever it held before must already have been passed on or
  // dropped.
  filter.held.assign(1, kEsc);
  filter.state = State::Escape;
}

void stepEscape(QueryFilter& filter, char c, std::string& out) {
  // A second ESC abandons the first: the bytes held so far go out unchanged, and a new sequence
  // starts.
  if (c == kEsc) {
    pass(filter, out);
    return startEscape(filter);
  }
  filter.held += c;
  if (endsSequence(c)) {
    pass(filter, out);
    filter.state = State::Ground;
  } else if (isControl(c) || (c >= 0x20 && c <= 0x2f)) {
    // controls act inside the sequence; intermediates continue it (no query has this many)
    if (filter.held.size() > kMaxCsi) {
      pass(filter, out);
      filter.state = State::Ground;
    }
  } else if (filter.held.size() == 2 && c == '[') {
    filter.state = State::Csi;
  } else if (filter.held.size() == 2 && (c == ']' || c == 'P')) {
    filter.introducer = c;
    filter.state = State::String;
  } else {
    // ESC Z is the only two-byte sequence taken out, and only by the full filter.
    if (filter.held == "\x1bZ" && !filter.answeredOnly) filter.held.clear();  // identify terminal: a query
    pass(filter, out);
    filter.state = State::Ground;
  }
}

void stepCsi(QueryFilter& filter, char c, std::string& out) {
  if (c == kEsc) {
    pass(filter, out);
    return startEscape(filter);
  }
  filter.held += c;
  const unsigned char u = static_cast<unsigned char>(c);
  if (endsSequence(c)) {
    pass(filter, out);
    filter.state = State::Ground;
  } else if (u >= 0x40 && u <= 0x7e) {
    if (isQueryCsi(filter.held, filter.answeredOnly)) drop(filter, out);
    else pass(filter, out);
    filter.state = State::Ground;
  } else if (filter.held.size() > kMaxCsi) {
    pass(filter, out);  // no query is this long; the rest goes through as it comes
    filter.state = State::Ground;
  }
}

void step(QueryFilter& filter, char c, std::string& out) {
  switch (filter.state) {
    case State::Ground:
      if (c == kEsc) startEscape(filter);
      else if (c != kEnq || filter.answeredOnly) out += c;
      return;
    case State::Escape:
      return stepEscape(filter, c, out);
    case State::Csi:
      return stepCsi(filter, c, out);
    case State::String:
      filter.held += c;
      if (c == kBel) return endString(filter, 1, out);
      if (c == kEsc) {
        filter.state = State::StringEscape;
      } else if (endsSequence(c)) {
        pass(filter, out);
        filter.state = State::Ground;
      } else if (filter.held.size() > kMaxQueryString) {
        pass(filter, out);
        filter.state = State::PassString;
      }
      return;
    case State::StringEscape:
      if (c == '\\') {
        filter.held += c;
        return endString(filter, 2, out);
      }
      // With the ESC off held, endString judges the string with terminator length 0, and
      // startEscape then puts the ESC back so that c is read as its second byte.
      filter.held.pop_back();  // broken off: the ESC starts the next sequence
      endString(filter, 0, out);
      startEscape(filter);
      return stepEscape(filter, c, out);
    case State::PassString:
      if (c == kEsc) {
        startEscape(filter);
        // The ESC is held in case a backslash follows and ends the passed string; any other byte
        // makes it the start of an ordinary escape.
        filter.state = State::PassStringEscape;
        return;
      }
      out += c;
      if (c == kBel || endsSequence(c)) filter.state = State::Ground;
      return;
    case State::PassStringEscape:
      if (c == '\\') {
        out += filter.held + c;
        filter.held.clear();
        filter.state = State::Ground;
        return;
      }
      filter.state = State::Escape;
      return stepEscape(filter, c, out);
  }
}

}  // namespace

bool answeredWindowReport(long first) { return first == 14 || first == 16 || first == 18 || first == 19; }

bool answeredQuery(char leader, const std::vector<long>& params, const std::string& intermediates, char final) {
  const bool noParamOrZero = params.empty() || (params.size() == 1 && params[0] <= 0);
  const long first = params.empty() ? -1 : params[0];
  // Only DECRQM (CSI ? Pn $ p) with exactly one non-negative mode is answered; every other request
  // with intermediates is not.
  if (intermediates == "$") return final == 'p' && leader == '?' && params.size() == 1 && first >= 0;
  if (!intermediates.empty()) return false;
  switch (final) {
    case 'c':  // (the secondary request is answered whatever its parameter)
      return leader == '>' || (leader == 0 && noParamOrZero);
    case 'n':
      // Exactly one parameter is required: 5n, 6n or ?6n; ?5n and forms with several parameters
      // pass on.
      return params.size() == 1 && ((leader == 0 && (first == 5 || first == 6)) || (leader == '?' && first == 6));
    case 't':
      return leader == 0 && params.size() == 1 && answeredWindowReport(first);
    default:
      return false;
  }
}

std::vector<ColourAsked> coloursAsked(const std::string& payload) {
  std::vector<std::string> parts;
  // Always yields at least one part, so parts[0] exists even for an empty payload.
  for (size_t at = 0;;) {
    const size_t next = payload.find(';', at);
    parts.push_back(payload.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  auto number = [](const std::string& text, int most) {
    // Up to three digits and no larger than most, otherwise -1: "256" as a palette index gives -1.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int value = std::stoi(text);
    return value <= most ? value : -1;
  };
  std::vector<ColourAsked> asked;
  const int command = number(parts[0], 999);
  if (parts.size() < 2) return asked;
  if (command == 4) {
    // The command followed by index;? pairs makes an odd count: "4;1;?;2;?" has 5 parts and yields
    // {4,1} and {4,2}, while an even count leaves an index unpaired.
    if (parts.size() % 2 == 0) return asked;
    for (size_t i = 1; i + 1 < parts.size(); i += 2) {
      const int index = number(parts[i], 255);
      // One pair that sets a colour, such as "4;1;rgb:…", empties the whole answer.
      if (index < 0 || parts[i + 1] != "?") return {};
      asked.push_back(ColourAsked{4, index});
    }
  } else if (command >= 10 && command <= 12) {
    for (size_t i = 1; i < parts.size(); ++i) {
      // Each later "?" asks for the next colour: "10;?;?" gives 10 and 11, while "12;?;?" would
      // need 13 and yields nothing.
      if (parts[i] != "?" || command + static_cast<int>(i) - 1 > 12) return {};
      asked.push_back(ColourAsked{command + static_cast<int>(i) - 1, -1});
    }
  }
  return asked;
}

std::string filterQueries(QueryFilter& filter, const std::string& chunk) {
  std::string out;
  out.reserve(chunk.size());
  size_t i = 0;
  while (i < chunk.size()) {
    if (filter.state == State::Ground) {  // text goes through in runs
      size_t end = i;
      while (end < chunk.size() && chunk[end] != kEsc && (chunk[end] != kEnq || filter.answeredOnly)) ++end;
      out.append(chunk, i, end - i);
      i = end;
      if (i == chunk.size()) break;
    }
    step(filter, chunk[i++], out);
  }
  return out;
}

std::string releaseQueries(QueryFilter& filter) {
  // Held bytes come back unfiltered, and the filter starts over in Ground.
  std::string out = filter.held;
  filter.held.clear();
  filter.state = State::Ground;
  return out;
}

std::string replayedOutput(ReplayFilter& filter, const std::string& data, int64_t nextCursor, int64_t live) {
  // Stream offset of data[0]. With nextCursor 1000, 100 bytes and live 950, from is 900 and
  // history is 50; history clamps to 0 when live is at or before from, and to the whole chunk when
  // live is past its end.
  const int64_t from = nextCursor - static_cast<int64_t>(data.size());
  const size_t history = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(live - from, 0), data.size()));
  auto liveShown = [&](const std::string& bytes) {
    return filter.liveAnswered ? filterQueries(filter.live, bytes) : bytes;
  };
  // When the chunk is all history, a sequence still open at its end stays in the history filter
  // for the next chunk.
  std::string out = filterQueries(filter.history, history == data.size() ? data : data.substr(0, history));
  if (history < data.size()) {
    out += liveShown(releaseQueries(filter.history));  // a query begun in history ends live
    out += liveShown(data.substr(history));
  }
  return out;
}

}  // namespace kor
