// The session table of `sessions`.
#include <gtest/gtest.h>

#include <cerrno>

#include <cstdint>

#include "sessions/SessionList.h"

using namespace kor;

// Negative input prints as zero. Each range keeps its two largest units and drops the rest: 3725
// is 1h 2m 5s, so it prints "1h2m". INT64_MAX must print without overflowing.
TEST(SessionList, FormatDuration) {
  const std::pair<int64_t, const char*> cases[] = {
      {-5, "0s"},       {0, "0s"},       {59, "59s"},     {60, "1m0s"},     {65, "1m5s"},
      {3599, "59m59s"}, {3600, "1h0m"},  {3725, "1h2m"},  {86399, "23h59m"}, {86400, "1d0h"},
      {90061, "1d1h"},  {183600, "2d3h"}, {INT64_MAX, "106751991167300d15h"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

// Traced: created 996275 leaves up at 1000000 - 996275 = 3725, "1h2m", and lastActivity 999935
// leaves idle at 65, "1m5s". A record with no key=value line is dead; one with keys but no
// connected=1 is disconnected, so "yes" and "1 " do not count.
TEST(SessionList, RowsFromStatusRecords) {
  const int64_t now = 1000000;
  struct Case {
    const char* record;
    std::vector<std::string> row;  // host, status, up, idle
  };
  const Case cases[] = {
      {"", {"-", "dead", "-", "-"}},
      {"no field\n", {"-", "dead", "-", "-"}},
      {"x=y\n", {"-", "disconnected", "-", "-"}},
      {"connected=1\nhost=db\ncreated=996275\nlastActivity=999935\n", {"db", "connected", "1h2m", "1m5s"}},
      {"connected=yes\nhost=\ncreated=0\nlastActivity=-3\n", {"-", "disconnected", "-", "-"}},
      {"connected=1 \ncreated=1000060\nlastActivity=999999x\n", {"-", "disconnected", "0s", "1s"}},
      {"state=ended\nconnected=0\nexitStatus=3\nhost=h\n", {"h", "ended (exit 3)", "-", "-"}},
      {"state=ended\nexitSignal=9\n", {"-", "ended (signal 9)", "-", "-"}},
      {"state=ended\n", {"-", "ended", "-", "-"}},
      {"state=live\nconnected=1\n", {"-", "connected", "-", "-"}},
      // The first line of a key counts.
      {"state=live\nstate=ended\nhost=a\nhost=b\nconnected=1\nconnected=0\n", {"a", "connected", "-", "-"}},
  };
  for (const Case& c : cases) {
    SessionRow row = socketRow("s", decodeStatusRecord(c.record), now);
    EXPECT_EQ((std::vector<std::string>{row.host, row.status, row.up, row.idle}), c.row);
    EXPECT_EQ(row.name, "s");
  }

  // saved.lastUsed 51 hours back gives an idle of 183600 seconds, "2d3h"; a saved session's status
  // is "no-control".
  SessionInfo saved;
  saved.name = "prod";
  saved.host = "db";
  saved.lastUsed = now - 51 * 3600;
  SessionRow row = savedRow(saved, now);
  EXPECT_EQ((std::vector<std::string>{row.name, row.host, row.status, row.up, row.idle}),
            (std::vector<std::string>{"prod", "db", "no-control", "-", "2d3h"}));
  // A zero lastUsed prints an idle of "-", and an empty host prints as "-".
  saved.lastUsed = 0;
  saved.host = "";
  row = savedRow(saved, now);
  EXPECT_EQ(row.host, "-");
  EXPECT_EQ(row.idle, "-");
}

// Rows come out sorted by name. Each column is as wide as its widest cell plus two spaces, and the
// last column is not padded. NAME takes "build", 5 wide, so it is 7 wide. An empty list gives no
// header at all.
TEST(SessionList, TableIsSortedAndPaddedToTheWidestCell) {
  EXPECT_EQ(formatSessionTable({}), "");
  EXPECT_EQ(formatSessionTable({{"tmp", "-", "dead", "-", "-"},
                                {"prod", "db", "no-control", "-", "2d3h"},
                                {"build", "-", "connected", "1h2m", "1m5s"}}),
            "NAME   HOST  STATUS      UP    IDLE\n"
            "build  -     connected   1h2m  1m5s\n"
            "prod   db    no-control  -     2d3h\n"
            "tmp    -     dead        -     -\n");
  // When every cell is narrower than its header, the header sets the width.
  EXPECT_EQ(formatSessionTable({{"a", "-", "dead", "-", "-"}}),
            "NAME  HOST  STATUS  UP  IDLE\n"
            "a     -     dead    -   -\n");
}

// The JSON comes out in name order, with the saved "a" first. A connect error reads as dead, and a
// reached but unanswered socket reads as unknown. An empty host, a zero lastActivity and a missing
// created become null. The ended and exit fields appear only for the ended session.
TEST(SessionList, JsonOfEverySort) {
  SessionListing listing;
  listing.now = 1000000;
  listing.names = {"e", "d", "l", "u"};
  listing.answers.resize(4);
  listing.answers[0].answered = listing.answers[0].reached = true;
  listing.answers[0].status = decodeStatusRecord(
      "state=ended\nhost=h\ncreated=5\nlastActivity=0\nended=7\nendedReason=shell exited with status 3\nexitStatus=3\n");
  listing.answers[1].connectError = ECONNREFUSED;
  listing.answers[2].answered = listing.answers[2].reached = true;
  listing.answers[2].status = decodeStatusRecord("state=live\nhost=\nconnected=1\ncreated=9\n");
  listing.answers[3].reached = true;
  listing.answers[3].ioError = "no answer within 5s";
  SessionInfo saved;
  saved.name = "a";
  saved.lastUsed = 11;
  listing.saved = {saved};
  EXPECT_EQ(sessionsJson(listing).dump(),
            R"([{"name":"a","host":null,"state":"saved","created":null,"lastActivity":11,"connected":false},)"
            R"({"name":"d","host":null,"created":null,"lastActivity":null,"connected":false,"state":"dead"},)"
            R"({"name":"e","host":"h","created":5,"lastActivity":null,"connected":false,"state":"ended","ended":7,)"
            R"("endedReason":"shell exited with status 3","exitStatus":3},)"
            R"({"name":"l","host":null,"created":9,"lastActivity":null,"connected":true,"state":"live"},)"
            R"({"name":"u","host":null,"created":null,"lastActivity":null,"connected":false,"state":"unknown"}])");
  const std::vector<SessionRow> rows = sessionRows(listing);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].status, "dead");
  // Index 3 reads not-answering, so the rows do not follow the JSON's name order, where index 3 is
  // the live "l".
  EXPECT_EQ(rows[3].status, "not-answering");
}
