/*
 * Holds the table of korctl commands and builds the help around it. kRows keeps the overview
 * order, with null rows standing for blank lines. commandTable drops the nulls into a lookup list,
 * and findCommand matches a word against each entry's name. buildCommandOptions sets up cxxopts
 * options through the entry's own option adder, and commandHelp adds the entry's help tail and an
 * exit-status section from a per-command table. An unknown command gets an empty description, a
 * NAME usage line and no exit-status section.
 */
#include "ctl/CommandTable.h"

#include <algorithm>
#include <vector>

#include "ctl/Report.h"

namespace kor {

// Shared text for the --cursor option of commands that take one.
const char* const kCursorOptionHelp = "Start at byte offset N (default: oldest retained)";
const char* const kCleanOptionHelp =
    "Show the text as the terminal showed it: carriage returns and backspaces applied (a progress bar "
    "leaves its last state), every escape sequence removed, lines ending in a bare line feed";

// Each defined in its cmd_<name>.cpp.
extern const CommandEntry kOpenCommand, kKillCommand, kRunCommand, kReadCommand, kExpectCommand,
    kWriteCommand, kWritelnCommand, kKeyCommand, kWaitCommand, kResizeCommand, kSniffCommand,
    kScreenCommand, kObserveCommand, kAttachCommand, kSessionsCommand, kInfoCommand, kGcCommand,
    kMcpCommand, kWebCommand, kResultCommand, kRecordCommand, kAliveCommand, kHistoryCommand;

namespace {

// The rows in overview order; a null row is an empty line between groups in the overview.
const CommandEntry* const kRows[] = {
    &kOpenCommand,     &kKillCommand,    nullptr,
    &kRunCommand,      &kResultCommand,  &kHistoryCommand, &kReadCommand,   &kExpectCommand, &kWriteCommand, &kWritelnCommand, nullptr,
    &kKeyCommand,      &kWaitCommand,    nullptr,
    &kResizeCommand,   &kSniffCommand,   &kRecordCommand,  &kScreenCommand,  &kObserveCommand, &kAttachCommand, nullptr,
    &kSessionsCommand, &kInfoCommand,    &kAliveCommand,   &kGcCommand,      nullptr,
    &kMcpCommand,      &kWebCommand,
};

const char* const kOverviewHead =
    "Control backgrounded Korvane (kor --ctl) sessions\n"
    "Usage:\n"
    "  korctl <command> [args]\n"
    "\n"
    "  Open a reconnectable session in the background, then read its output and\n"
    "  send it input. Run 'korctl <command> --help' for a command's options.\n"
    "  NAME is a session name (its socket lives under ~/.kor/control) or a socket path.\n"
    "\n";

const char* const kOverviewTail =
    "\n"
    "  -h, --help     show this overview (or `korctl <command> --help`)\n"
    "  -v, --version  print the korctl version\n"
    "\n"
    "  The manual tells more: man korctl (and man kor for the session daemon).\n";

// The width the command names are padded to in the overview, counted from after the two-space
// indent.
constexpr size_t kNameColumn = 12;

// The meanings below are shared by several rows of the exit-status table.
const char* const kUsageError = "usage error (unknown option, missing or malformed argument)";
const char* const kUnreachable = "the session cannot be reached or has ended, or the daemon refused";
// A session whose shell has ended is kept, readable, until it is killed: only then (or when it
// never ran) does a reading command fail.
const char* const kUnreadable = "the session cannot be reached (never opened, or killed after it ended), or the daemon refused";
const char* const kNotAnswering = "the session's daemon did not answer in time (stopped, or too busy): try again later";


}  // namespace

const std::vector<const CommandEntry*>& commandTable() {
  // Built once, on the first call, from the non-null rows of kRows, keeping their order.
  static const std::vector<const CommandEntry*> table = [] {
    std::vector<const CommandEntry*> entries;
    for (const CommandEntry* row : kRows)
      if (row) entries.push_back(row);
    return entries;
  }();
  return table;
}

const CommandEntry* findCommand(const std::string& word) {
  // A linear search in table order; an unknown word gives nullptr.
  for (const CommandEntry* entry : commandTable())
    if (word == entry->name) return entry;
  return nullptr;
}

std::string commandDescription(const std::string& command) {
  const CommandEntry* entry = findCommand(command);
  // An unknown command gives an empty description rather than failing.
  return entry ? entry->description : "";
}

std::string overviewText() {
  std::string text = kOverviewHead;
  for (const CommandEntry* row : kRows) {
    if (!row) {
      text += "\n";
      continue;
    }
    std::string name = row->name;
    // Pads the name to 12 columns, always leaving at least one space. For example, "open" becomes
    // "open" plus 8 spaces, and a 12-letter name gets 13 characters.
    name.resize(std::max(name.size() + 1, kNameColumn), ' ');
    text += "  " + name + row->summary + "\n";
  }
  return text + kOverviewTail;
}

void parsePositional(cxxopts::Options& options, std::initializer_list<std::string> names) {
  // cxxopts takes the positional names as a vector, so the list is copied into one.
  options.parse_positional(std::vector<std::string>(names));
}

cxxopts::Options buildCommandOptions(const std::string& command) {
  const CommandEntry* entry = findCommand(command);
  cxxopts::Options options("korctl " + command, entry ? entry->description : "");
  // The help flag goes into the default group before the entry adds its own options.
  options.add_options("")("h,help", "Print help");
  if (entry && entry->addOptions) entry->addOptions(options);
  // The empty positional help and the custom usage line replace the usage cxxopts would build,
  // falling back to "NAME" when the command is unknown.
  options.positional_help("");
  options.custom_help(entry ? entry->usage : "NAME");
  return options;
}

std::vector<ExitStatus> exitStatuses(const std::string& command) {
  // Beside the command table: what each command's exit status means (built when asked for).
  struct Row {
    const char* command;
    std::vector<ExitStatus> statuses;
  };
  // Built on the first call and then kept. The order of the rows does not matter, because lookup
  // matches on the command word.
  static const Row kExitStatuses[] = {
      {"open", {{0, "the session is up and set up (or was already running)"},
                {1, "it could not start, ended before its set-up line ran, or runs for another host"},
                {2, kUsageError},
                {3, "a remote session waits at a login prompt, or is still connecting"},
                {69, "--on: the host could not be reached (nothing was started), or the link dropped"},
                {127, "kor could not be executed"}}},
      {"kill", {{0, "the session was stopped"}, {1, "it could not be reached, or was still alive after --wait"}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"run", {{kCommandsOwnStatus, "the exit status of CMD"},
               {2, "usage error, or CMD could not be typed, or its output read, or its end told"},
               {kNotAnsweringStatus, kNotAnswering},
               {124, "the time limit passed (the output so far is printed)"},
               {125, "the shell was left on a continuation prompt and the frame was interrupted"},
               {126, "another program has the session's terminal (nothing was typed)"},
               {143, "SIGTERM called the run off (as Ctrl-C does, the command interrupted)"}}},
      {"result", {{kCommandsOwnStatus, "the exit status of the command collected"},
                  {2, "usage error, a handle that is not one, or the output could not be read"},
                  {kNotAnsweringStatus, kNotAnswering},
                  {124, "the command is still running (it goes on)"}}},
      {"history", {{0, "the runs were listed (none: nothing printed)"}, {1, "the session cannot be reached, or keeps no record of its runs"}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"read", {{0, "the output was printed"}, {1, kUnreadable}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"expect", {{0, "the pattern was found"}, {1, "the time limit passed, or the session ended without showing it (at once: nothing more comes)"}, {2, "bad pattern, failed read, or usage error"}, {kNotAnsweringStatus, kNotAnswering}}},
      {"write", {{0, "the input was sent"}, {1, kUnreachable}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"writeln", {{0, "the line was sent"}, {1, "the session cannot be reached or has ended, no secret line was read, or its terminal echoes input (the secret is refused)"}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"key", {{0, "the keys were sent"}, {1, kUnreachable}, {2, "unknown key name (nothing sent), or usage error"}, {kNotAnsweringStatus, kNotAnswering}}},
      {"wait", {{0, "the output went quiet"}, {1, "the time limit passed"}, {2, "failed read, or usage error"}, {kNotAnsweringStatus, kNotAnswering}}},
      {"resize", {{0, "the size was set; the size the terminal took is printed, ROWSxCOLS"}, {1, kUnreachable}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"sniff", {{0, "the records were printed"}, {1, kUnreadable}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"record", {{0, "the recording was written (followed: until the session ended, or the command was stopped)"},
                  {1, "the session cannot be reached or keeps no timeline, or FILE exists or cannot be written"},
                  {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"screen", {{0, "the screen was printed"}, {1, "the session cannot be reached (never opened, or killed after it ended), or keeps no screen"}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"observe", {{0, "detached, or the session ended"}, {1, kUnreachable}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"attach", {{0, "detached, or the session ended"}, {1, kUnreachable}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"sessions", {{0, "the listing was printed"}, {2, kUsageError}}},
      {"alive", {{0, "the session is live: its shell runs"}, {1, "it has ended (its output may still be kept), or nothing answers under NAME"}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"info", {{0, "the status record was printed"}, {1, "the session cannot be reached: never opened, or killed after it ended (the reason is printed)"}, {2, kUsageError}, {kNotAnsweringStatus, kNotAnswering}}},
      {"gc", {{0, "done"}, {2, "unknown word or malformed DUR (nothing stopped or removed)"}}},
      {"web", {{1, "it could not listen, or the page's files are missing, or the sessions are another user's"}, {2, kUsageError}, {143, "ended by SIGTERM"}}},
      {"mcp", {{0, "end of input"}, {1, "its standard input or output failed"}, {2, kUsageError}, {143, "ended by SIGTERM"}}},
  };
  // A command without a row, unknown ones included, gets an empty list, and exitStatusHelp then
  // prints no section.
  for (const auto& row : kExitStatuses)
    if (command == row.command) return row.statuses;
  return {};
}

std::string exitStatusHelp(const std::string& command) {
  const std::vector<ExitStatus> statuses = exitStatuses(command);
  if (statuses.empty()) return "";
  std::string text = "\nExit status:\n";
  for (const ExitStatus& status : statuses) {
    // kCommandsOwnStatus is shown as "N", since the status comes from the command that was run.
    // Every number is padded to 5 characters, so 124 becomes "124" plus two spaces.
    std::string number = status.status == kCommandsOwnStatus ? "N" : std::to_string(status.status);
    number.resize(5, ' ');
    text += "  " + number + status.meaning + "\n";
  }
  return text;
}

std::string commandHelp(const std::string& command) {
  // Only the default group is printed, so options put in the "positional" group (such as NAME) do
  // not appear in the option list.
  std::string text = buildCommandOptions(command).help({""}, true);
  const CommandEntry* entry = findCommand(command);
  // The help tail is called only when the entry sets one; it follows a blank line, and the
  // exit-status section follows it.
  if (entry && entry->helpTail) text += "\n" + entry->helpTail();
  return text + exitStatusHelp(command);
}

}  // namespace kor
