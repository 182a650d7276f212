/*
 * Tests for creating a private directory and for checking one before use. makePrivateDir creates a
 * 0700 directory only where nothing exists yet and returns an errno value, 0 on success.
 * privateDirProblem returns an empty string for a usable directory, or else a message naming what
 * is wrong. With its second argument true, it takes away write access from group and others.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/PrivateDir.h"

using namespace kor;

namespace {

// Gives the permission bits of the path itself, without following a symbolic link, and 0 when the
// path cannot be stat'ed.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(PrivateDir, CreatesOnlyWhatIsMissing) {
  char pattern[] = "/tmp/kpXXXXXX";
  const std::string dir = mkdtemp(pattern);
  mode_t old = umask(0);  // the mode is 0700 even when the umask would allow more
  EXPECT_EQ(makePrivateDir(dir + "/new"), 0);
  umask(old);
  EXPECT_EQ(modeOf(dir + "/new"), 0700u);

  ASSERT_EQ(mkdir((dir + "/open").c_str(), 0755), 0);
  chmod((dir + "/open").c_str(), 0755);
  EXPECT_EQ(makePrivateDir(dir + "/open"), 0);
  EXPECT_EQ(modeOf(dir + "/open"), 0755u);  // an existing directory is left as it is
  std::ofstream(dir + "/file") << "x";
  EXPECT_EQ(makePrivateDir(dir + "/file"), 0);  // so is an existing file: the caller checks
  // The parent is not created, so a missing parent gives ENOENT.
  EXPECT_EQ(makePrivateDir(dir + "/missing/child"), ENOENT);

  for (const char* entry : {"/new", "/open", "/file"}) std::remove((dir + entry).c_str());
  rmdir(dir.c_str());
}

TEST(PrivateDir, ProblemsAndRepair) {
  char pattern[] = "/tmp/kpXXXXXX";
  const std::string dir = mkdtemp(pattern);
  chmod(dir.c_str(), 0777);
  // Without repair, a world-writable directory is only reported, and its mode is left at 0777.
  EXPECT_EQ(privateDirProblem(dir, false), "unsafe directory " + dir + " (writable by others; chmod go-w it)");
  EXPECT_EQ(modeOf(dir), 0777u);
  EXPECT_EQ(privateDirProblem(dir, true), "");
  EXPECT_EQ(modeOf(dir), 0700u);  // made private to its owner
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(privateDirProblem(dir, true), "");  // readable by others is no danger here
  EXPECT_EQ(modeOf(dir), 0755u);
  ASSERT_EQ(symlink(dir.c_str(), (dir + ".link").c_str()), 0);
  // A symbolic link is refused even with repair on, though it points to a directory that passes.
  EXPECT_EQ(privateDirProblem(dir + ".link", true), "unsafe directory " + dir + ".link (a symbolic link)");
  std::ofstream(dir + "/file") << "x";
  EXPECT_EQ(privateDirProblem(dir + "/file", true), "unsafe directory " + dir + "/file (not a directory)");
  // Only the prefix is checked: "cannot use", the path, then a reason that is not fixed here.
  EXPECT_EQ(privateDirProblem(dir + "/missing", true).rfind("cannot use " + dir + "/missing: ", 0), 0u);
  std::remove((dir + "/file").c_str());
  std::remove((dir + ".link").c_str());
  rmdir(dir.c_str());
}
