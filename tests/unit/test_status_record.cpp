#include <gtest/gtest.h>

#include <climits>

#include "base/StatusFile.h"
#include "base/StatusRecord.h"
#include "text/StatusJson.h"

using namespace kor;

TEST(StatusRecord, FieldLookupTakesTheFirstLineWithTheExactKey) {
  EXPECT_EQ(statusFieldIn("headCursor=4096\nconnected=1\n", "headCursor"), 4096);
  EXPECT_EQ(statusFieldIn("headCursor=4096", "headCursor"), 4096);
  EXPECT_EQ(statusFieldIn("headCursor=1\nheadCursor=2\n", "headCursor"), 1);
  EXPECT_EQ(statusFieldIn("xheadCursor=1\n", "headCursor"), -1);
  EXPECT_EQ(statusFieldIn("", "headCursor"), -1);
  EXPECT_EQ(statusFieldIn("headCursor=abc\n", "headCursor"), 0);
  EXPECT_EQ(statusFieldIn("headCursor= -12x\n", "headCursor"), -12);
  EXPECT_EQ(statusFieldIn("headCursor=\n", "headCursor"), 0);
}

TEST(StatusRecord, NumbersSaturate) {
  EXPECT_EQ(parseLongLong("99999999999999999999999"), LLONG_MAX);
  EXPECT_EQ(parseLongLong("-99999999999999999999999"), LLONG_MIN);
  EXPECT_EQ(parseLongLong("9223372036854775807"), LLONG_MAX);
  EXPECT_EQ(parseLongLong("-9223372036854775808"), LLONG_MIN);
  EXPECT_EQ(parseLongLong("+42"), 42);
}

TEST(StatusRecord, MapKeepsTheLastOccurrence) {
  StatusMap map = parseStatusRecord("headCursor=1\nheadCursor=2\n=x\nhost=a=b\nnoequals\n\n");
  EXPECT_EQ(map, (StatusMap{{"", "x"}, {"headCursor", "2"}, {"host", "a=b"}}));
  EXPECT_TRUE(parseStatusRecord("").empty());
}

TEST(StatusRecord, EndedSessions) {
  EXPECT_TRUE(isEndedStatus({{"state", "ended"}}));
  EXPECT_FALSE(isEndedStatus({{"state", "live"}}));
  EXPECT_FALSE(isEndedStatus({}));  // a daemon that does not say lives
  EXPECT_EQ(endedReasonText({{"endedReason", "shell exited with status 3"}, {"ended", "100"}}, 160),
            "shell exited with status 3 (60s ago)");
  EXPECT_EQ(endedReasonText({{"endedReason", "x"}, {"ended", "200"}}, 160), "x (0s ago)");
  EXPECT_EQ(endedReasonText({}, 160), "?");
}

TEST(StatusRecord, AsJson) {
  EXPECT_EQ(statusJson("name=007\nhost=h=1\nconnected=1\npid=42\nheadCursor=-5\nrows=2x\nforeground=\n"
                       "junk\nexitStatus=3\npid=43\nnew=1"),
            R"({"name":"007","host":"h=1","connected":1,"pid":43,"headCursor":-5,"rows":"2x","foreground":"",)"
            R"("exitStatus":3,"new":"1"})"
            "\n");
  EXPECT_EQ(statusJson(""), "{}\n");
  EXPECT_EQ(statusJson("name=\xff"), "{\"name\":\"\xef\xbf\xbd\"}\n");
}

// The copy a daemon writes before renaming it over NAME.status, and what gc reads back from
// a copy left behind.
TEST(StatusFile, CopyNames) {
  EXPECT_EQ(statusFilePathFor("/c/dev.sock"), "/c/dev.status");
  EXPECT_EQ(statusFileCopyPath("/c/dev.status", 42), "/c/dev.status.42.tmp");
  EXPECT_EQ(statusFileCopyPid("dev.status.42.tmp"), 42);
  EXPECT_EQ(statusFileCopyPid("a.b.status.7.tmp"), 7);
  for (const char* other : {".status.42.tmp", "dev.status..tmp", "dev.status.4x.tmp", "dev.status.42", "dev.42.tmp",
                            "dev.status.1234567890.tmp", "dev.status", "dev.sock", "x.tmp"})
    EXPECT_EQ(statusFileCopyPid(other), 0) << other;
}
