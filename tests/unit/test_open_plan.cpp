#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sessions/OpenPlan.h"

using namespace kor;

// kor's arguments: the shells' set-up settings first, then the caller's.
std::vector<std::string> withShellSetup(std::vector<std::string> args) {
  std::vector<std::string> setup;
  for (const std::string& setting : shellSetupEnvironment()) {
    setup.push_back("--env");
    setup.push_back(setting);
  }
  args.insert(args.begin() + 3, setup.begin(), setup.end());
  return args;
}

TEST(OpenPlan, BuildsKorArguments) {
  OpenPlan plan = planOpen({"korctl", "open", "dev", "me@box", "--ctl-socket", "/tmp/dev.sock", "--command", "make"});
  EXPECT_EQ(plan.target, "/tmp/dev.sock");
  EXPECT_EQ(plan.korArgs,
            withShellSetup({"--ctl", "--name", "dev", "--ctl-socket", "/tmp/dev.sock", "--command",
                            " set +o histexpand 2>/dev/null\n export KORCTL_SESSION='dev'; make; " + kSetupStatusEcho,
                            "me@box"}));
  plan = planOpen({"korctl", "open", "n", "h", "--command", "a", "--command=b", "--name", "other", "--command"});
  EXPECT_EQ(plan.korArgs,
            withShellSetup({"--ctl", "--name", "n", "--name", "other", "--command", "--command",
                            " set +o histexpand 2>/dev/null\n export KORCTL_SESSION='n'; b; " + kSetupStatusEcho,
                            "h"}));
  plan = planOpen({"korctl", "open", "n", "--ctl-socket=/x.sock"});
  EXPECT_EQ(plan.host, "");
  EXPECT_EQ(plan.target, "/x.sock");
  EXPECT_FALSE(planOpen({"korctl", "open"}).hasName);
  // --agent-env is korctl's: kor gets its settings as --env words ahead of the caller's own.
  plan = planOpen({"korctl", "open", "n", "h", "--env", "PAGER=less", "--agent-env"});
  const std::vector<std::string>& args = plan.korArgs;
  EXPECT_EQ(std::count(args.begin(), args.end(), "--agent-env"), 0);
  const auto agent = std::find(args.begin(), args.end(), "PAGER=cat"), own = std::find(args.begin(), args.end(), "PAGER=less");
  ASSERT_TRUE(agent != args.end() && own != args.end());
  EXPECT_LT(agent, own);
  EXPECT_EQ(*(agent - 1), "--env");
}

TEST(OpenPlan, QuotesTheNameAndComparesBareHosts) {
  EXPECT_EQ(setupCommand("bob's", ""),
            " set +o histexpand 2>/dev/null\n export KORCTL_SESSION='bob'\\''s'; " + kSetupStatusEcho);
  EXPECT_EQ(bareHost("u@m.example:22"), "m.example");
  EXPECT_EQ(bareHost("m.example"), "m.example");
  EXPECT_EQ(bareHost("a@b@c:1:2"), "b@c");
}
