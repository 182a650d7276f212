// Option tables: what each command's parser makes of a command line.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ctl/CommandTable.h"

using namespace kor;

namespace {

// The first argv word is the program name shown in help, "korctl COMMAND". The words live in a
// static vector so the strings argv points into outlive this call; each call replaces them.
cxxopts::ParseResult parse(const std::string& command, std::vector<std::string> words) {
  static std::vector<std::string> storage;
  storage = words;
  storage.insert(storage.begin(), "korctl " + command);
  std::vector<const char*> argv;
  for (auto& w : storage) argv.push_back(w.c_str());
  auto options = buildCommandOptions(command);
  return options.parse(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(OptionTables, DefaultsApplyWithoutCountingAsGiven) {
  auto wait = parse("wait", {"s"});
  EXPECT_EQ(wait["idle"].as<double>(), 0.5);
  EXPECT_EQ(wait["timeout"].as<double>(), 30);
  // The default fills in the value, yet count() stays 0, so a caller can tell a given timeout from
  // a defaulted one.
  EXPECT_EQ(wait.count("timeout"), 0u);
  auto run = parse("run", {"s", "true"});
  EXPECT_EQ(run["timeout"].as<double>(), 60);
  EXPECT_EQ(run["framing"].as<std::string>(), "auto");
  EXPECT_EQ(parse("expect", {"s", "x"})["timeout"].as<double>(), 30);
}

TEST(OptionTables, KillWaitTakesItsValueOnlyAfterEquals) {
  auto bare = parse("kill", {"s", "--wait"});
  // A bare --wait takes its implicit value of 10.
  EXPECT_EQ(bare["wait"].as<double>(), 10);
  auto withEquals = parse("kill", {"s", "--wait=3"});
  EXPECT_EQ(withEquals["wait"].as<double>(), 3);
  auto separate = parse("kill", {"s", "--wait", "3"});
  // A separate word is not taken as the value: --wait stays 10 and "3" is left in unmatched().
  EXPECT_EQ(separate["wait"].as<double>(), 10);
  EXPECT_EQ(separate.unmatched(), std::vector<std::string>{"3"});
  EXPECT_EQ(parse("kill", {"s"}).count("wait"), 0u);
}

TEST(OptionTables, PositionalWords) {
  auto write = parse("write", {"s", "hello", "world"});
  EXPECT_EQ(write["TEXT"].as<std::string>(), "hello");
  // TEXT takes one word; the extra one is left over, not joined.
  EXPECT_EQ(write.unmatched(), std::vector<std::string>{"world"});
  auto key = parse("key", {"s", "up", "up", "enter"});
  EXPECT_EQ(key["KEYS"].as<std::vector<std::string>>(), (std::vector<std::string>{"up", "up", "enter"}));
  // Only after "--" is -1 read as the COLS word rather than as an option.
  auto resize = parse("resize", {"s", "24", "--", "-1"});
  EXPECT_EQ(resize["ROWS"].as<int>(), 24);
  EXPECT_EQ(resize["COLS"].as<int>(), -1);
  // An option value may itself start with '-'.
  auto read = parse("read", {"s", "--cursor", "-1"});
  EXPECT_EQ(read["cursor"].as<long long>(), -1);
}

TEST(OptionTables, ParseErrors) {
  // Before "--", a word starting with '-' is read as an option, so "-l" is not part of run's
  // command.
  EXPECT_THROW(parse("run", {"s", "ls", "-l"}), cxxopts::exceptions::exception);
  EXPECT_THROW(parse("read", {"s", "--cursor", "abc"}), cxxopts::exceptions::exception);
  EXPECT_THROW(parse("read", {"s", "--cursor"}), cxxopts::exceptions::exception);
  EXPECT_THROW(parse("info", {"s", "--bogus"}), cxxopts::exceptions::exception);
  EXPECT_THROW(parse("resize", {"s", "x", "80"}), cxxopts::exceptions::exception);
  EXPECT_THROW(parse("resize", {"s", "24", "-1"}), cxxopts::exceptions::exception);
}

TEST(OptionTables, EveryWordGetsATable) {
  // Unknown and empty words still get a table whose usage line names NAME.
  for (const char* word : {"open", "bogus", "", "tail"}) {
    auto options = buildCommandOptions(word);
    std::string help = options.help({""}, true);
    EXPECT_NE(help.find("korctl " + std::string(word) + " NAME\n"), std::string::npos) << word;
  }
  EXPECT_TRUE(commandDescription("tail").empty());
  // Lookup is case-sensitive: "Read" finds no description.
  EXPECT_TRUE(commandDescription("Read").empty());
  EXPECT_EQ(commandDescription("read"), "Read session output without consuming it.");
}

// A row added to the table is found by its word, has its own help, and (for a command about a
// session) a NAME that the front door can read.
TEST(CommandTable, EveryRowIsReachableAndSessionRowsTakeName) {
  std::set<std::string> names;
  for (const CommandEntry* entry : commandTable()) {
    const std::string name = entry->name;
    // insert().second is false on a repeated name, so each row's name must be unique.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(findCommand(name), entry);
    // rfind at position 0 checks that the help begins with the row's description followed by its
    // usage line.
    EXPECT_EQ(commandHelp(name).rfind(std::string(entry->description) + "\nUsage:\n  korctl " + name, 0), 0u)
        << commandHelp(name);
    EXPECT_NE(overviewText().find("\n  " + name + " "), std::string::npos) << name;
    if (entry->arguments == Arguments::kSession) {
      // For a session row, the first plain word must land in NAME.
      EXPECT_EQ(parse(name, {"s"})["NAME"].as<std::string>(), "s") << name;
    }
  }
  // The row count is fixed, so adding a row means updating this number.
  EXPECT_EQ(names.size(), 23u);  // the sixteen of the overview, screen, mcp, web, result, record, alive, history
}
