/*
 * Checks how parseKorArgs reads a session's command line into KorOptions and which lines it
 * refuses with std::runtime_error. Also checks the helpers it relies on: durations, seconds,
 * environment entries, byte sizes, the local-host test and the ssh command built for a remote
 * host.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/LocalShell.h"
#include "kor/KorOptions.h"

using namespace kor;

// Options may be written as "--opt value" or "--opt=value". The last word that is not an option is
// the host.
TEST(KorOptions, ParsesTheCommandLine) {
  KorOptions o = parseKorArgs({"--ctl", "--name", "dev", "--ctl-socket=/tmp/d.sock", "--command", "a",
                               "--command=b", "--shell", "/bin/sh", "--scrollback", "1M", "--size", "30x100",
                               "me@box:2222"});
  EXPECT_EQ(o.name, "dev");
  EXPECT_EQ(o.ctlSocket, "/tmp/d.sock");
  EXPECT_EQ(o.command, "b");  // the last one counts
  EXPECT_EQ(o.shell, "/bin/sh");
  // Byte sizes use binary units, so "1M" is 1048576.
  EXPECT_EQ(o.scrollback, 1024u * 1024);
  EXPECT_EQ(o.rows, 30);
  EXPECT_EQ(o.cols, 100);
  EXPECT_EQ(o.host, "me@box:2222");
  // Without --scrollback the default applies.
  EXPECT_EQ(parseKorArgs({"--ctl", "--name", "x", "localhost"}).scrollback, kDefaultScrollback);
  EXPECT_TRUE(parseKorArgs({"--help"}).help);
  EXPECT_EQ(parseKorArgs({"--ctl", "--name", "x", "--login-timeout", "2.5", "h"}).loginTimeout, 2.5);
  // Without --login-timeout the time-out is 30 seconds.
  EXPECT_EQ(parseKorArgs({"--ctl", "--name", "x", "h"}).loginTimeout, 30);
}

TEST(KorOptions, WhereAndHowLongASessionLives) {
  KorOptions o = parseKorArgs({"--ctl", "--name", "x", "--cwd", "w", "--env", "A=1", "--env=B_2=x=y", "--env", "C=",
                               "--linger", "30m", "--linger-output", "1K", "h"});
  EXPECT_EQ(o.cwd, "w");
  // An entry splits at its first '=', so "B_2=x=y" gives the value "x=y". An empty value is
  // allowed. Entries keep their command-line order.
  EXPECT_EQ(o.environment, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B_2", "x=y"}, {"C", ""}}));
  // "30m" becomes 1800 seconds.
  EXPECT_EQ(o.linger, 1800);
  EXPECT_EQ(o.lingerOutput, 1024u);
  const KorOptions plain = parseKorArgs({"--ctl", "--name", "x", "h"});
  EXPECT_EQ(plain.linger, kDefaultLinger);
  // Without --linger-output, no output is kept.
  EXPECT_EQ(plain.lingerOutput, 0u);
  EXPECT_TRUE(plain.environment.empty());

  // parseDuration returns seconds as a double. A unit suffix is optional and a leading fraction
  // such as ".5m" is accepted.
  const std::pair<const char*, double> durations[] = {{"0", 0}, {"90", 90}, {"1.5h", 5400}, {"2d", 172800}, {"10s", 10}, {".5m", 30}};
  for (const auto& [text, seconds] : durations) EXPECT_EQ(parseDuration(text), seconds) << text;
  // A sign, spaces, hex, nan, inf, a doubled or unknown unit and a value as large as 1e10 are
  // refused.
  for (const char* text : {"", "-1", "h", "1x", "1hh", "nan", "inf", "1e10", "0x10m", " 5", "+5"})
    EXPECT_THROW(parseDuration(text), std::runtime_error) << text;
  // The login time-out takes seconds as korctl writes them.
  for (const char* text : {"0", "0x10", " 5", "+5", "5s", "1e10", "inf"})
    EXPECT_THROW(parseSeconds(text), std::runtime_error) << text;
  EXPECT_EQ(parseSeconds(".5"), 0.5);
  // A name must start with a letter or underscore and hold only letters, digits and underscores,
  // and the entry needs an '='.
  for (const char* text : {"A", "=v", "1A=v", "A-B=v", "A B=v"})
    EXPECT_THROW(parseEnvironmentEntry(text), std::runtime_error) << text;
}

TEST(KorOptions, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {
      {"--name", "x", "localhost"},                        // no --ctl
      {"--ctl", "localhost"},                              // no name
      {"--ctl", "--name", "x"},                            // no host
      {"--ctl", "--name", "x", "a", "b"},                  // two hosts
      {"--ctl", "--name", "x", "--bogus", "localhost"},
      {"--ctl", "--name", "a/b", "localhost"},
      {"--ctl", "--name", "caf\xc3\xa9", "localhost"},   // new names keep the session name rule
      {"--ctl", "--name", "x", "--cwd", "", "localhost"},
      {"--ctl", "--name", "x", "localhost", "--size"},     // missing value
      {"--ctl", "--name", "x", "--size", "0x80", "localhost"},
      {"--ctl", "--name", "x", "--size", "1x2", "localhost"},  // a shell dies on it
      {"--ctl", "--name", "x", "--size", "24x65536", "localhost"},
      {"--ctl", "--name", "x", "--scrollback", "300M", "localhost"},  // a reply could not carry it
      {"--ctl", "--name", "x", "--scrollback", "12Q", "localhost"},
      {"--ctl", "--name", "x", "--login-timeout", "0", "h"},
      {"--ctl", "--name", "x", "--login-timeout", "5s", "h"},
      {"--ctl", "--name", "x", "--login-timeout=nan", "h"},
  };
  // The last word is printed with each failure to tell the rows apart.
  for (const auto& args : bad) EXPECT_THROW(parseKorArgs(args), std::runtime_error) << args.back();
}

// Suffixes k, M and G are binary, with an optional "iB". Fractions, spaces, T and any size that
// would overflow 64 bits are refused.
TEST(KorOptions, SizesAndHosts) {
  EXPECT_EQ(parseByteSize("4096"), 4096u);
  EXPECT_EQ(parseByteSize("512k"), 512u * 1024);
  EXPECT_EQ(parseByteSize("64MiB"), 64u * 1024 * 1024);
  EXPECT_EQ(parseByteSize("1G"), 1024u * 1024 * 1024);
  // The last two are 2^64 + 64 MiB and 2^64 bytes: no size wraps around to a small one.
  for (const char* text : {"", "M", "-1", "1.5M", "10 M", "1T", "17592186044480M", "17179869184G"})
    EXPECT_THROW(parseByteSize(text), std::runtime_error) << text;

  // A host counts as local when it is "localhost", a loopback address or the name given as the
  // machine's own.
  for (const char* host : {"localhost", "127.0.0.1", "::1", "myhost"}) EXPECT_TRUE(isLocalHost(host, "myhost"));
  EXPECT_FALSE(isLocalHost("other", "myhost"));
  // Every ssh command starts with these words, with the local-command text passed in placed after
  // "LocalCommand=".
  const std::vector<std::string> ssh = {"ssh", "-tt", "-o", "ControlPath=none", "-o", "PermitLocalCommand=yes",
                                        "-o", "LocalCommand=kill -USR1 7"};
  auto with = [&ssh](std::vector<std::string> rest) {
    std::vector<std::string> all = ssh;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  // A trailing ":port" becomes "-p port", but an IPv6 literal such as fe80::1 is not split. "--"
  // goes before the host so ssh never reads it as an option.
  EXPECT_EQ(sshCommand("me@box:2222", "kill -USR1 7"), with({"-p", "2222", "--", "me@box"}));
  EXPECT_EQ(sshCommand("box", "kill -USR1 7"), with({"--", "box"}));
  EXPECT_EQ(sshCommand("fe80::1", "kill -USR1 7"), with({"--", "fe80::1"}));
}
