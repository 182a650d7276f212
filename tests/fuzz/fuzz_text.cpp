// Text machinery over terminal output: the escape stripper, the reader of the shell's events and
// what it says about a command's frame, the escaper of sniff's record lines, the recordings'
// events and the framing cache file. Readers that look at output piece by piece must answer as
// a read of the whole text does.
#include <nlohmann/json.hpp>
#include <sstream>

#include "FuzzSupport.h"
#include "base/Wire.h"
#include "text/Asciicast.h"
#include "text/Utf8.h"
#include "text/DisplayText.h"
#include "text/ExchangeText.h"
#include "run/ShellFlavour.h"
#include "text/FrameFacts.h"
#include "text/Strip.h"

using namespace kor;

namespace {

const std::string kToken = "0a1b2c3d";

void checkStripper(const std::string& text, size_t piece) {
  AnsiStripper stripper;
  std::string settled;
  for (size_t at = 0; at < text.size(); at += piece) {
    stripper.feed(text.data() + at, std::min(piece, text.size() - at));
    const std::string& now = stripper.text();
    FUZZ_CHECK(stripper.settledSize() <= now.size());
    FUZZ_CHECK(now.compare(0, settled.size(), settled) == 0);  // settled text never changes
    settled = now.substr(0, stripper.settledSize());
  }
  const std::string whole = stripAnsi(text);
  FUZZ_CHECK(stripper.text() == whole);
  FUZZ_CHECK(whole.find('\r') == std::string::npos && whole.size() <= text.size());
}

// The events of text read in pieces, and the facts of each kind of frame, equal those of the
// whole text read at once.
void checkEvents(const std::string& text, size_t piece) {
  const FrameKind kinds[] = {{FrameKind::kHooks, "7.1", ""}, {FrameKind::kOscMarks, "", ""},
                             {FrameKind::kMarkerLines, "", kToken}};
  const std::vector<ShellEvent> whole = shellEventsOf(text, kToken);
  ShellEventReader reader;
  reader.watchMarker(kToken);
  std::vector<ShellEvent> events;
  for (size_t at = 0; at < text.size(); at += piece) reader.feed(text.data() + at, std::min(piece, text.size() - at), events);
  FUZZ_CHECK(events.size() == whole.size());
  for (size_t i = 0; i < events.size(); ++i) {
    FUZZ_CHECK(events[i].kind == whole[i].kind && events[i].at == whole[i].at && events[i].end == whole[i].end &&
               events[i].status == whole[i].status && events[i].id == whole[i].id);
    FUZZ_CHECK(events[i].at < events[i].end && events[i].end <= static_cast<long long>(text.size()));
    FUZZ_CHECK(i == 0 || events[i - 1].end <= events[i].end);
  }
  for (const FrameKind& kind : kinds) {
    FrameFacts facts;
    for (const ShellEvent& event : events) noteFrameEvent(facts, kind, event);
    if (facts.ended) FUZZ_CHECK(facts.outputFrom >= 0 && facts.outputFrom <= facts.outputTo);
  }
}

void checkEscaping(const std::string& text) {
  const std::string escaped = escapeBytes(text);
  for (unsigned char c : escaped) FUZZ_CHECK(c >= 0x20 && c < 0x7f);  // one line, nothing for the terminal
  FUZZ_CHECK(escaped.size() >= text.size());
  const std::string line = formatExchangeRecord(ExchangeRecord{text.empty() ? '<' : text[0], text});
  FUZZ_CHECK(line.find('\n') == line.size() - 1);
}

// Undoes printableText: the escapes it writes, back to the bytes they stand for.
std::string unescape(const std::string& shown) {
  std::string out;
  for (size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] != '\\') {
      out += shown[at];
      continue;
    }
    FUZZ_CHECK(at + 1 < shown.size());
    const char kind = shown[++at];
    if (kind == '\\') out += '\\';
    else if (kind == 'n') out += '\n';
    else if (kind == 't') out += '\t';
    else if (kind == 'r') out += '\r';
    else {
      FUZZ_CHECK(kind == 'x' && at + 2 < shown.size());
      out += static_cast<char>(std::stoi(shown.substr(at + 1, 2), nullptr, 16));
      at += 2;
    }
  }
  return out;
}

void checkDisplay(const std::string& text) {
  const std::string shown = printableText(text);
  for (size_t at = 0; at < shown.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(shown[at]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7f);                                             // no C0, no DEL
    if (c == 0xc2 && at + 1 < shown.size()) FUZZ_CHECK(static_cast<unsigned char>(shown[at + 1]) >= 0xa0);  // no C1
  }
  FUZZ_CHECK(unescape(shown) == text);  // nothing lost, no two texts shown alike
}

void checkFramingFile(const std::string& text) {
  ShellTraits traits;
  if (!parseFramingContent(text, traits)) return;
  ShellTraits again;
  FUZZ_CHECK(parseFramingContent(framingContent(traits), again));
  FUZZ_CHECK(again.pasteCapable == traits.pasteCapable && again.oscMarks == traits.oscMarks &&
             again.statusVar == traits.statusVar);
}

}  // namespace

// Output in pieces as a recording's events: each line is JSON, and the events' texts put
// together are the output with each ill-formed sequence replaced, wherever the pieces were cut.
void checkRecording(const std::string& text, size_t piece) {
  CastWriter writer;
  std::string lines;
  for (size_t at = 0; at < text.size(); at += piece)
    castOutput(writer, static_cast<int64_t>(at), text.data() + at, std::min(piece, text.size() - at), lines,
               (at / piece) % 3 != 0);
  castFinish(writer, lines);
  std::istringstream in(lines);
  std::string printed;
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    FUZZ_CHECK(event.is_array() && event.size() == 3 && event[1] == "o");
    printed += event[2].get<std::string>();
  }
  FUZZ_CHECK(printed == replaceInvalidUtf8(text));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = data[0] % 32 + 1;
  const std::string text = fuzz::bytes(data + 1, size - 1);
  checkStripper(text, piece);
  checkEvents(text, piece);
  checkEscaping(text);
  checkDisplay(text);
  checkRecording(text, piece);
  checkFramingFile(text);
  return 0;
}
