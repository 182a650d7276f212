#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "text/Asciicast.h"

using namespace kor;
using Json = nlohmann::json;

namespace {

// The events of a recording's lines, each parsed as JSON (as a player reads them).
std::vector<Json> events(const std::string& lines) {
  std::vector<Json> parsed;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) parsed.push_back(Json::parse(line));
  return parsed;
}

// What a player prints of a recording: the output events' texts, put together, as UTF-8.
std::string printed(const std::string& lines) {
  std::string text;
  for (const Json& event : events(lines))
    if (event[1] == "o") text += event[2].get<std::string>();
  return text;
}

}  // namespace

TEST(Asciicast, OutputCutAnywhereComesOutAsTheSameBytes) {
  const std::string output = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \"quoted\" back\\slash\ttab\r\n\x1b[1mbold\x1b[m\x7f";
  // Every cut into two reads, mid-character ones included, gives the same text.
  for (size_t cut = 0; cut <= output.size(); ++cut) {
    CastWriter writer;
    std::string out;
    castOutput(writer, 1000, output.data(), cut, out);
    castOutput(writer, 2000, output.data() + cut, output.size() - cut, out);
    castFinish(writer, out);
    ASSERT_EQ(printed(out), output) << "cut at " << cut;
  }
}

TEST(Asciicast, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},    // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"x\xE2\x82", "x\xEF\xBF\xBD"},             // cut short at the end of the recording
      {std::string("\0", 1), std::string("\0", 1)},  // a zero byte is text (\u0000)
  };
  for (const Case& c : cases) {
    CastWriter writer;
    std::string out;
    castOutput(writer, 0, c.bytes.data(), c.bytes.size(), out);
    castFinish(writer, out);
    EXPECT_EQ(printed(out), c.text) << c.bytes;
  }
}

TEST(Asciicast, EventsCarryTheirTimesWhichNeverGoBack) {
  CastWriter writer;
  writer.origin = 5000000;
  std::string out;
  castOutput(writer, 6250000, "a", 1, out);
  castOutput(writer, 6260000, "b", 1, out, true);  // the same burst: the same event
  castResize(writer, 7000000, 50, 132, out);
  castOutput(writer, 6900000, "c", 1, out);  // came earlier by its own clock: not before the resize
  castMarker(writer, 8000001, "run: make (exit 0)", out);
  castFinish(writer, out);
  EXPECT_EQ(out,
            "[1.250000, \"o\", \"ab\"]\n"
            "[2.000000, \"r\", \"132x50\"]\n"
            "[2.000000, \"o\", \"c\"]\n"
            "[3.000001, \"m\", \"run: make (exit 0)\"]\n");
}

TEST(Asciicast, InputNamesItsSourceWhenItChangesAndHidesSecrets) {
  CastWriter writer;
  std::string out;
  castInput(writer, 0, "write (pid 10)", "ls\r", false, out);
  castInput(writer, 1, "write (pid 10)", "pwd\r", false, out);
  castInput(writer, 2, "writeln (pid 11)", "hunter2\n", true, out);
  const std::vector<Json> parsed = events(out);
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_EQ(parsed[0][2], "input from write (pid 10)");
  EXPECT_EQ(parsed[1][2], "ls\r");
  EXPECT_EQ(parsed[2][2], "pwd\r");
  EXPECT_EQ(parsed[3][2], "input from writeln (pid 11)");
  EXPECT_EQ(parsed[4][1], "i");
  EXPECT_EQ(parsed[4][2], "[hidden input]");
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
}

TEST(Asciicast, TheHeaderIsOneJsonObject) {
  CastHeader header;
  header.cols = 132;
  header.rows = 50;
  header.timestamp = 1700000000;
  header.title = "build \"nightly\"";
  header.shell = "/bin/bash";
  header.term = "xterm-256color";
  const std::string line = castHeaderLine(header);
  ASSERT_EQ(line.back(), '\n');
  const Json parsed = Json::parse(line);
  EXPECT_EQ(parsed["version"], 2);
  EXPECT_EQ(parsed["width"], 132);
  EXPECT_EQ(parsed["height"], 50);
  EXPECT_EQ(parsed["timestamp"], 1700000000);
  EXPECT_EQ(parsed["title"], "build \"nightly\"");
  EXPECT_EQ(parsed["env"]["SHELL"], "/bin/bash");
  EXPECT_FALSE(Json::parse(castHeaderLine(CastHeader{})).contains("env"));
}
