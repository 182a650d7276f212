#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sessions/OpenPlan.h"

using namespace kor;

namespace {

// The set-up line of the POSIX family (which also reads as fish's), with the user's command.
std::string familyLine(const std::string& name, const std::string& command) {
  return setupLineFor(unknownShellRow(), SetupRequest{name, command});
}

}  // namespace

TEST(OpenPlan, TheFamilysSetupLine) {
  // Each part runs the hooks its shell finds in the environment, removes them, and echoes the
  // shell's status; the quotes make the POSIX part one word for fish and fish's part one for sh.
  EXPECT_EQ(familyLine("dev", "make"),
            " set +o histexpand 2>/dev/null\n export KORCTL_SESSION='dev'; make; true '\\'; "
            "[ -z \"${BASH_VERSION-}\" ] || eval \"${KORCTL_SETUP_BASH-}\" 2>/dev/null; "
            "[ -z \"${ZSH_VERSION-}\" ] || eval \"${KORCTL_SETUP_ZSH-}\"; eval \"${KORCTL_SETUP_DASH-}\"; "
            "unset KORCTL_SETUP_BASH KORCTL_SETUP_ZSH KORCTL_SETUP_FISH KORCTL_SETUP_DASH; echo \"KORCTL_EC=${status-}\"; "
            "true '; eval $KORCTL_SETUP_FISH; set -e KORCTL_SETUP_BASH; set -e KORCTL_SETUP_ZSH; set -e KORCTL_SETUP_FISH; "
            "set -e KORCTL_SETUP_DASH; echo \"KORCTL_EC=$status\"; true \\'");
  EXPECT_EQ(hooksEnvironment(*shellRowFor("bash")).size(), 1u);
  EXPECT_EQ(hooksEnvironment(*shellRowFor("bash"))[0].rfind("KORCTL_SETUP_BASH=", 0), 0u);
  EXPECT_TRUE(hooksEnvironment(*shellRowFor("mksh")).empty());
}

TEST(OpenPlan, BuildsKorArguments) {
  OpenPlan plan = planOpen({"korctl", "open", "dev", "me@box", "--ctl-socket", "/tmp/dev.sock", "--command", "make"});
  EXPECT_EQ(plan.target, "/tmp/dev.sock");
  EXPECT_EQ(plan.korArgs, (std::vector<std::string>{"--ctl", "--name", "dev", "--ctl-socket", "/tmp/dev.sock",
                                                     "--command", familyLine("dev", "make"), "me@box"}));
  plan = planOpen({"korctl", "open", "n", "h", "--command", "a", "--command=b", "--name", "other", "--command"});
  EXPECT_EQ(plan.korArgs, (std::vector<std::string>{"--ctl", "--name", "n", "--name", "other", "--command",
                                                     "--command", familyLine("n", "b"), "h"}));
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
  EXPECT_EQ(familyLine("bob's", "").rfind(" set +o histexpand 2>/dev/null\n export KORCTL_SESSION='bob'\\''s'; true", 0), 0u);
  EXPECT_EQ(bareHost("u@m.example:22"), "m.example");
  EXPECT_EQ(bareHost("m.example"), "m.example");
  EXPECT_EQ(bareHost("a@b@c:1:2"), "b@c");
}
