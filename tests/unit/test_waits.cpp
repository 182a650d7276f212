// The client's follow of a session's output, driven against an in-memory session.
#include <gtest/gtest.h>

#include "FakeSession.h"
#include "client/Waits.h"

using namespace kor;

namespace {

// Follows session from cursor 0, collecting the bytes of every reply.
FollowEnd followAll(FakeSession& session, std::string& collected, int stopAfter = -1,
                    const CancelToken* cancel = nullptr) {
  OutputChunk chunk;
  int replies = 0;
  return followOutput(
      session, 0,
      [&] { return chunkSink(chunk); },
      [&](const CursorReplyHeader&) {
        collected += chunk.data;
        return ++replies != stopAfter;
      },
      cancel);
}

}  // namespace

// A follow hands over every piece in order and stops with the session's end, after its last
// output; the caller can stop it, and so can a cancel; a failed read is its error.
TEST(Follow, EndsWithTheSessionTheCallerOrACancel) {
  FakeSession session;
  for (const char* piece : {"one\r\n", "", "two\r\n", "three"}) session.coming.push_back(piece);
  session.ended = true;
  std::string collected;
  FollowEnd end = followAll(session, collected);
  EXPECT_TRUE(end.error.ok());
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(collected, "one\r\ntwo\r\nthree");
  EXPECT_EQ(end.cursor, 15);
  EXPECT_EQ(end.replies, 4);

  FakeSession stopped;
  for (const char* piece : {"a", "b", "c"}) stopped.coming.push_back(piece);
  collected.clear();
  end = followAll(stopped, collected, 2);
  EXPECT_TRUE(end.error.ok());
  EXPECT_FALSE(end.ended);
  EXPECT_EQ(collected, "ab");
  EXPECT_EQ(end.cursor, 2);

  CancelToken token;
  FakeSession live;  // nothing ever comes: only the cancel ends the follow
  live.beforeRead = [&token](int reads) {
    if (reads == 3) token.cancel();
  };
  end = followAll(live, collected, -1, &token);
  EXPECT_EQ(end.error.kind, ErrorKind::kCancelled);
  EXPECT_EQ(end.replies, 4);

  FakeSession failing;
  failing.failReads = makeError(ErrorKind::kUnreachable, "gone", "s");
  end = followAll(failing, collected);
  EXPECT_EQ(end.error.kind, ErrorKind::kUnreachable);
  EXPECT_EQ(end.replies, 0);
}
