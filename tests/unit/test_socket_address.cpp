/*
 * Checks the socket-path length limit at its exact boundary: a path of exactly
 * kMaxSocketPathLength characters is bound, listened on and connected to, and one character more
 * is refused by both makeSocketAddress and connectSocketPath.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/Connection.h"
#include "base/SocketAddress.h"

using namespace kor;

TEST(SocketAddress, TheLongestPathThatFitsIsServedAndOneMoreIsRefused) {
  char pattern[] = "/tmp/ksXXXXXX";
  std::string dir = mkdtemp(pattern);
  // The filler length makes dir, the slash and the filler add up to exactly kMaxSocketPathLength,
  // whatever length mkdtemp's directory has.
  std::string path = dir + "/" + std::string(kMaxSocketPathLength - dir.size() - 1, 's');
  ASSERT_EQ(path.size(), kMaxSocketPathLength);

  sockaddr_un address;
  ASSERT_TRUE(makeSocketAddress(path, address));
  EXPECT_EQ(address.sun_family, AF_UNIX);
  // The terminating zero still fits after the longest accepted path.
  EXPECT_EQ(address.sun_path[kMaxSocketPathLength], '\0');
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(listen(listener, 1), 0);
  int client = connectSocketPath(path);
  EXPECT_GE(client, 0) << std::strerror(errno);
  close(client);
  close(listener);
  unlink(path.c_str());
  rmdir(dir.c_str());

  // Filling the address with 'x' first shows that a refused path still leaves the family set and
  // sun_path all zero bytes.
  std::memset(&address, 'x', sizeof address);
  EXPECT_FALSE(makeSocketAddress(path + "s", address));
  EXPECT_EQ(address.sun_family, AF_UNIX);
  EXPECT_EQ(std::string(address.sun_path, sizeof address.sun_path), std::string(sizeof address.sun_path, '\0'));
  errno = 0;
  EXPECT_EQ(connectSocketPath(path + "s"), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}
