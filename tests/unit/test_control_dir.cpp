/*
 * Checks that scanControlDir keeps only nonempty names ending in .sock, sorted bytewise, and that
 * controlEndpoint maps a name to its socket path.
 */
#include "PrivateHome.h"
#include "sessions/ControlDir.h"

using namespace kor;

class ControlScan : public PrivateHome {};

TEST_F(ControlScan, SocketNamesAreSortedBytewise) {
  EXPECT_TRUE(scanControlDir().empty());  // no control directory at all
  makeDir(kor);
  makeDir(control);
  for (const char* file : {"b.sock", "a.sock", "ab.sock", "B.sock", ".sock", "x.sock.gone", "a.framing", "sock"})
    writeFile(control + "/" + file, "");
  // Bytewise order puts 'B' before 'a'.
  EXPECT_EQ(scanControlDir(), (std::vector<std::string>{"B", "a", "ab", "b"}));
  EXPECT_EQ(controlEndpoint("a").path, control + "/a.sock");
  EXPECT_EQ(controlEndpoint("a").name, "a");
}
