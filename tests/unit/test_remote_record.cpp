// Remote session records, the ssh words built from a host, and the forwarding markers.
#include <gtest/gtest.h>

#include "PrivateHome.h"
#include "sessions/Forward.h"
#include "sessions/RemoteRecord.h"

namespace kor {
namespace {

using Words = std::vector<std::string>;

class RemoteRecordTest : public PrivateHome {};

// Saves a record, reads it back, and checks that the stored file is 0600 in a 0700 directory, that
// a field holding a line feed is refused, and that a name with a path in it loads nothing.
TEST_F(RemoteRecordTest, RecordsRoundTripPrivatelyAndRefuseLineEnds) {
  RemoteRecord record;
  record.name = "build";
  record.host = "me@box:2222";
  record.korctl = "HOME=/x /opt/korctl";
  record.via = {"docker", "exec", "-i", "c", "sh", "-c"};
  ASSERT_EQ(saveRemoteRecord(record), "");
  RemoteRecord loaded;
  ASSERT_TRUE(loadRemoteRecord("build", loaded));
  EXPECT_EQ(remoteRecordText(loaded), remoteRecordText(record));
  struct stat file, dir;
  ASSERT_EQ(stat((remoteRecordDir() + "/build").c_str(), &file), 0);
  ASSERT_EQ(stat(remoteRecordDir().c_str(), &dir), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_EQ(listRemoteRecords().size(), 1u);

  record.name = "bad";
  // The line feed would give the stored text a second key line, so saving must return a non-empty
  // error, and nothing must be loadable under "bad" afterwards.
  record.korctl = "korctl\nhost=elsewhere";
  EXPECT_NE(saveRemoteRecord(record), "");
  EXPECT_FALSE(loadRemoteRecord("bad", loaded));
  // This is refused even though the path leads to the saved "build" record.
  EXPECT_FALSE(loadRemoteRecord("../remote/build", loaded));  // no path is a name
  removeRemoteRecord("build");
  EXPECT_FALSE(loadRemoteRecord("build", loaded));
}

TEST_F(RemoteRecordTest, SshWordsCarryUserHostAndPort) {
  struct Case {
    std::string host;
    Words tail;  // what ends the words: the port option, if any, and the destination
  } cases[] = {
      {"box", {"--", "box"}},
      {"me@box:2222", {"-p", "2222", "--", "me@box"}},
      {"me@[::1]:22", {"-p", "22", "--", "me@::1"}},
      {"::1", {"--", "::1"}},
  };
  for (const Case& c : cases) {
    RemoteRecord record;
    record.host = c.host;
    // Only the first word and the tail are compared, so any options between "ssh" and the port are
    // left free.
    const Words words = transportWords(record, RemoteStdin::kHold);
    ASSERT_GE(words.size(), c.tail.size()) << c.host;
    // Brackets around an address are dropped once a port is split off, so "me@[::1]:22" ends in
    // "-p 22 -- me@::1". A bare "::1" has no brackets, so it is taken whole, with no port.
    EXPECT_EQ(Words(words.end() - c.tail.size(), words.end()), c.tail) << c.host;
    EXPECT_EQ(words[0], "ssh");
  }
  RemoteRecord via;
  via.host = "c";
  // Splitting drops the empty words left by repeated spaces and tabs. Once via is set,
  // transportWords returns those words instead of an ssh command.
  via.via = viaWords(" docker  exec -i c\tsh -c ");
  EXPECT_EQ(transportWords(via, RemoteStdin::kTerminal), (Words{"docker", "exec", "-i", "c", "sh", "-c"}));
  // Each argument is single-quoted, and a quote inside one becomes '\''. kHold shows up as ":hold"
  // in the --forwarded option.
  EXPECT_EQ(remoteCommandLine(via, {"run", "b", "echo 'x'"}, RemoteStdin::kHold),
            "korctl --forwarded=1:hold 'run' 'b' 'echo '\\''x'\\'''");
}

TEST(ForwardMarkers, LinesSayStartHandleCursorAndEnd) {
  ForwardOutcome outcome;
  bool started = false, ended = false;
  EXPECT_FALSE(takeMarkerLine("korctl: plain message", outcome, started, ended));
  // Only lines that start with \x1e and a known verb count as markers.
  EXPECT_FALSE(takeMarkerLine("\x1ekorctl-forward:bogus 1", outcome, started, ended));
  EXPECT_TRUE(takeMarkerLine("\x1ekorctl-forward:start 1", outcome, started, ended));
  EXPECT_TRUE(takeMarkerLine("\x1ekorctl-forward:handle 12-hp-abc", outcome, started, ended));
  EXPECT_TRUE(takeMarkerLine("\x1ekorctl-forward:cursor 900 120", outcome, started, ended));
  EXPECT_TRUE(started);
  EXPECT_FALSE(ended);
  EXPECT_EQ(outcome.handle, "12-hp-abc");
  ASSERT_EQ(outcome.followMarks.size(), 1u);
  EXPECT_EQ(outcome.followMarks[0].cursor, 900);
  EXPECT_EQ(outcome.followMarks[0].bytes, 120);
  EXPECT_TRUE(takeMarkerLine("\x1ekorctl-forward:exit 7", outcome, started, ended));
  EXPECT_TRUE(ended);
  EXPECT_EQ(outcome.kind, ForwardOutcome::kEnded);
  EXPECT_EQ(outcome.status, 7);
}

// A follower's output and its marks travel apart: the marks may run ahead of the output, and
// output may come past the last mark; the cursor after what arrived is exact either way.
TEST(ForwardMarkers, FollowedCursorIsWhereTheOutputStopped) {
  ForwardOutcome outcome;
  EXPECT_EQ(followedCursor(outcome, 0), -1);  // nothing said: unknown
  EXPECT_EQ(followedCursor(outcome, 10), -1);
  // Each mark pairs a cursor with the bytes received by then. For 300 bytes, the mark {1000, 0}
  // gives 1300; for 5000 bytes, past the last mark, it is 2100 + (5000 - 1100) = 6000.
  outcome.followMarks = {{1000, 0}, {1500, 500}, {2100, 1100}};
  const struct {
    long long received, cursor;
  } cases[] = {{0, 1000}, {300, 1300}, {500, 1500}, {1099, 2099}, {1100, 2100}, {5000, 6000}};
  for (const auto& c : cases) EXPECT_EQ(followedCursor(outcome, c.received), c.cursor) << c.received;
}

}  // namespace
}  // namespace kor
