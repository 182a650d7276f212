// The browser viewers of one session: where each has got to in the output, who has taken the
// session over, and who skips to the screen after falling behind.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/Viewers.h"

using namespace kor;
using namespace kor::web;

namespace {

// What each viewer's page was sent: output bytes joined, and the JSON messages' types.
struct Pages {
  std::map<int, std::string> output;
  std::map<int, std::vector<nlohmann::json>> messages;
  Viewers viewers{[this](int viewer, const PageMessage& message) {
    if (message.binary) output[viewer] += *message.bytes;
    else messages[viewer].push_back(nlohmann::json::parse(*message.bytes));
  }};
  std::vector<std::string> types(int viewer) {
    std::vector<std::string> list;
    for (const auto& m : messages[viewer]) list.push_back(m["t"]);
    return list;
  }
};

std::shared_ptr<const std::string> bytes(const std::string& text) { return std::make_shared<const std::string>(text); }

ScreenImage screenAt(long long head) {
  ScreenImage screen;
  screen.head = head;
  screen.rows = 2;
  screen.cols = 10;
  screen.lines = {"top", ""};
  return screen;
}

}  // namespace

TEST(WebViewers, EachViewerGetsTheOutputPastItsScreen) {
  Pages pages;
  pages.viewers.add(1);
  pages.viewers.output(0, bytes("before"));  // no screen yet: nothing
  EXPECT_EQ(pages.output[1], "");
  pages.viewers.redraw(screenAt(10), {});
  const std::string drawing = pages.output[1];
  EXPECT_NE(drawing.find("top"), std::string::npos);
  pages.viewers.output(8, bytes("ab" "cd"));  // overlaps the screen's head: only what is past it
  pages.viewers.output(12, bytes("ef"));
  pages.viewers.output(12, bytes("ef"));      // already had
  EXPECT_EQ(pages.output[1], drawing + "cdef");

  pages.viewers.add(2);  // a second viewer, drawn later from a newer screen
  EXPECT_TRUE(pages.viewers.redrawWanted());
  pages.viewers.redraw(screenAt(14), decodeStatusRecord("cursorKeys=1\npaste=1\n"));
  EXPECT_EQ(pages.output[1], drawing + "cdef");  // the first is not drawn again
  EXPECT_NE(pages.output[2].find("\x1b[?1h\x1b[?2004h"), std::string::npos);  // the modes a screen does not show
  pages.viewers.output(14, bytes("gh"));
  EXPECT_EQ(pages.output[1], drawing + "cdefgh");
  EXPECT_EQ(pages.output[2].substr(pages.output[2].size() - 2), "gh");
  EXPECT_EQ(pages.types(2).back(), "redraw");
}

TEST(WebViewers, OneThatFallsBehindSkipsToTheScreen) {
  Pages pages;
  pages.viewers.add(1);
  pages.viewers.redraw(screenAt(0), {});
  pages.viewers.ack(1, static_cast<long long>(pages.output[1].size()));
  // Output it never got (after a gap): it waits for the screen, which it is drawn at once.
  EXPECT_TRUE(pages.viewers.output(5, bytes("late")));
  EXPECT_EQ(pages.output[1].find("late"), std::string::npos);
  pages.viewers.redraw(screenAt(9), {});
  pages.viewers.ack(1, 1000);

  // A page that takes nothing: past the limit nothing more goes to it until it has taken all it
  // was sent, and then it is drawn the screen.
  const std::string big(kMaxUnackedBytes, 'x');
  pages.viewers.output(9, bytes(big));
  const size_t sent = pages.output[1].size();
  EXPECT_FALSE(pages.viewers.output(9 + kMaxUnackedBytes, bytes("more")));  // behind, with bytes in flight
  EXPECT_EQ(pages.output[1].size(), sent);
  pages.viewers.redraw(screenAt(100), {});  // not yet: its page still has bytes to take
  EXPECT_EQ(pages.output[1].size(), sent);
  EXPECT_FALSE(pages.viewers.ack(1, kMaxUnackedBytes / 2));
  EXPECT_TRUE(pages.viewers.ack(1, kMaxUnackedBytes));
  pages.viewers.redraw(screenAt(kMaxUnackedBytes + 20), {});
  EXPECT_GT(pages.output[1].size(), sent);
  pages.viewers.output(kMaxUnackedBytes + 20, bytes("live"));
  EXPECT_EQ(pages.output[1].substr(pages.output[1].size() - 4), "live");
}

TEST(WebViewers, TakingOverIsShownToEveryViewer) {
  Pages pages;
  pages.viewers.add(1);
  pages.viewers.add(2);
  EXPECT_EQ(pages.viewers.holder(), -1);
  pages.viewers.take(2);
  EXPECT_TRUE(pages.viewers.holds(2));
  EXPECT_FALSE(pages.viewers.holds(1));
  for (int viewer : {1, 2}) {
    EXPECT_EQ(pages.messages[viewer].back()["t"], "control");
    EXPECT_EQ(pages.messages[viewer].back()["holder"], 2);
    EXPECT_EQ(pages.messages[viewer].back()["viewers"], 2);
  }
  pages.viewers.take(1);  // taken from the one who had it
  EXPECT_EQ(pages.messages[2].back()["holder"], 1);
  pages.viewers.release(2);  // not its to give back
  EXPECT_TRUE(pages.viewers.holds(1));
  pages.viewers.remove(1);  // who leaves gives it back
  EXPECT_EQ(pages.viewers.holder(), -1);
  EXPECT_TRUE(pages.messages[2].back()["holder"].is_null());
  pages.viewers.take(7);  // not a viewer
  EXPECT_EQ(pages.viewers.holder(), -1);

  pages.viewers.take(2);
  pages.viewers.ended("shell exited with status 3");
  EXPECT_EQ(pages.viewers.holder(), -1);
  const auto types = pages.types(2);
  EXPECT_NE(std::find(types.begin(), types.end(), "ended"), types.end());
}
