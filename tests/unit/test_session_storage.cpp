// Directory and file safety of the saved-session store.
#include <sys/resource.h>
#include <sys/time.h>

#include <csignal>
#include <ctime>

#include "PrivateHome.h"
#include "sessions/SessionStoreUnix.h"

using namespace kor::session_storage;

namespace {

// A uid other than the test's own, used only after REQUIRE_ROOT, because handing a directory or
// file to another owner with chown needs root.
const uid_t kNobody = 65534;

// Runs body and returns the what() text of any std::runtime_error it throws, or an empty string
// when it returns normally, so each outcome can be checked with one EXPECT_EQ; other exception
// types are not caught and leave the test.
std::string raisedBy(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

}  // namespace

// Adds nothing to PrivateHome; the tests use its home, kor and sessions paths and its helpers.
class StorageDirs : public PrivateHome {};

// With nothing created, the allow-missing flag decides: true passes and false raises the ENOENT
// text. Creating only kor then shows that true also accepts a missing sessions directory inside an
// existing parent, not just a missing parent.
TEST_F(StorageDirs, MissingDirectoriesPassOnlyWhenAllowed) {
  EXPECT_EQ(raisedBy([&] { checkSessionDirectories(sessions, true); }), "");
  EXPECT_EQ(raisedBy([&] { checkSessionDirectories(sessions, false); }),
            "Could not inspect session directory: No such file or directory");
  makeDir(kor);
  EXPECT_EQ(raisedBy([&] { checkSessionDirectories(sessions, true); }), "");
}

// Every layout must give the same message while the allow-missing flag is true, so the rejection
// cannot come from a missing directory.
TEST_F(StorageDirs, UnsafeDirectoriesAreRejected) {
  const std::string unsafe = "Session directory has unsafe owner or permissions";
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // The modes show that any group or other bit on kor is refused (0750, 0755), and so is write by
  // others on sessions (0702); the link cases show a symlink is refused at either level even when
  // its target is a plain directory.
  const Case cases[] = {
      {".kor group-readable", [&] { makeStoreDirs(); chmod(kor.c_str(), 0750); }},
      {".kor world-readable", [&] { makeStoreDirs(); chmod(kor.c_str(), 0755); }},
      {"sessions other-writable", [&] { makeStoreDirs(); chmod(sessions.c_str(), 0702); }},
      {"sessions a link to a safe directory", [&] {
         // The target is a plain directory made the same way as in the other cases, so the
         // rejection comes from the link at sessions itself.
         makeDir(kor);
         makeDir(home + "/real");
         symlink((home + "/real").c_str(), sessions.c_str());
       }},
      {"sessions a regular file", [&] { makeDir(kor); writeFile(sessions, ""); }},
      {".kor a link to a safe directory", [&] {
         // Here kor is the link and the target already holds a sessions directory, so the full
         // path resolves and only the link at the parent level can cause the refusal.
         makeDir(home + "/real");
         makeDir(home + "/real/sessions");
         symlink((home + "/real").c_str(), kor.c_str());
       }},
  };
  // Each case leaves a different tree, so both roots are removed first; remove_all removes a
  // symlink without following it and does nothing when the path is absent.
  for (const Case& c : cases) {
    std::filesystem::remove_all(kor);
    std::filesystem::remove_all(home + "/real");
    c.arrange();
    EXPECT_EQ(raisedBy([&] { checkSessionDirectories(sessions, true); }), unsafe) << c.what;
  }
}

TEST_F(StorageDirs, DirectoryOfAnotherUserIsRejected) {
  REQUIRE_ROOT();
  makeStoreDirs();
  // Only sessions changes owner while kor stays the test user's, so ownership is checked on the
  // last component too; the two functions word the refusal differently and both texts are pinned.
  ASSERT_EQ(chown(sessions.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(raisedBy([&] { checkSessionDirectories(sessions, true); }),
            "Session directory has unsafe owner or permissions");
  EXPECT_EQ(raisedBy([&] { ensureSessionDirectory(sessions); }),
            "Session directory has unsafe owner or is not a directory");
}

TEST_F(StorageDirs, EnsureCreatesAndRepairsButRefusesLinks) {
  // A zero umask means the 0700 below can only come from ensureSessionDirectory setting the mode
  // itself; the second call shows an existing 0755 directory is tightened rather than refused. The
  // umask is process-wide, so it is restored before the rest of the test.
  mode_t oldMask = umask(0);
  ensureSessionDirectory(kor);
  EXPECT_EQ(modeOf(kor), 0700u);
  chmod(kor.c_str(), 0755);
  ensureSessionDirectory(kor);
  EXPECT_EQ(modeOf(kor), 0700u);
  umask(oldMask);

  makeDir(home + "/real");
  // A symlink is refused even though it points at an existing directory, and a missing parent is
  // not created, which surfaces as ENOENT in the creation message.
  ASSERT_EQ(symlink((home + "/real").c_str(), sessions.c_str()), 0);
  EXPECT_EQ(raisedBy([&] { ensureSessionDirectory(sessions); }),
            "Session directory has unsafe owner or is not a directory");
  EXPECT_EQ(raisedBy([&] { ensureSessionDirectory(home + "/nosuch/dir"); }),
            "Could not create session directory: No such file or directory");
}

// Each read test starts with the store directories in place and the file path sessions/alpha;
// "alpha" is also the name that appears in the warnings.
class StorageRead : public PrivateHome {
 protected:
  void SetUp() override {
    PrivateHome::SetUp();
    makeStoreDirs();
    path = sessions + "/alpha";
  }
  // Returns the log text captured while readSessionFile runs. content is written only when a
  // pointer is given, and mtime is passed straight through, so either may be null.
  std::string read(std::optional<std::string>* content = nullptr, int64_t* mtime = nullptr) {
    return captureLog([&] {
      auto got = readSessionFile(path, "alpha", mtime);
      if (content) *content = got;
    });
  }
  std::string path;
};

TEST_F(StorageRead, SafeFileGivesContentAndModificationTime) {
  writeFile(path, "version=1\n");
  // The first timeval sets the access time and the second the modification time; the reader
  // reports the latter as whole seconds, 1000000000 here.
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
  std::optional<std::string> content;
  int64_t mtime = 0;
  EXPECT_EQ(read(&content, &mtime), "");
  EXPECT_EQ(content, "version=1\n");
  EXPECT_EQ(mtime, 1000000000);
}

TEST_F(StorageRead, MissingFileGivesNothingSilently) {
  // Starting from "x" proves the reader actively sets nullopt for a missing file rather than
  // leaving the output alone, and the empty log shows a missing file is not warned about.
  std::optional<std::string> content = "x";
  EXPECT_EQ(read(&content), "");
  EXPECT_EQ(content, std::nullopt);
}

TEST_F(StorageRead, UnsafeFilesAreSkippedWithAWarning) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const std::string valid = sessions + "/valid";
  // A group or other read bit, a link count of two, a symlink even to a valid file, a directory
  // and a fifo must each give no content and the same warning.
  const Case cases[] = {
      {"mode 0640", [&] { writeFile(path, "x", 0640); }},
      {"mode 0604", [&] { writeFile(path, "x", 0604); }},
      {"a second hard link", [&] { writeFile(path, "x"); link(path.c_str(), (sessions + "/other").c_str()); }},
      {"a symbolic link to a valid file", [&] { writeFile(valid, "x"); symlink(valid.c_str(), path.c_str()); }},
      {"a directory", [&] { makeDir(path); }},
      {"a fifo", [&] { mkfifo(path.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    // The extra names made by the cases ("other", "valid") live inside sessions, so recreating
    // sessions clears them before the next case.
    std::filesystem::remove_all(sessions);
    makeDir(sessions);
    c.arrange();
    // The content is reset to "x" for each case so that a nullopt left over from the previous case
    // cannot pass this one.
    std::optional<std::string> content = "x";
    std::string log = read(&content);
    EXPECT_EQ(content, std::nullopt) << c.what;
    EXPECT_NE(log.find("Skipping unsafe session file 'alpha'"), std::string::npos) << c.what << ": " << log;
  }
}

TEST_F(StorageRead, FileOfAnotherUserIsSkipped) {
  REQUIRE_ROOT();
  writeFile(path, "x");
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  std::optional<std::string> content = "x";
  EXPECT_NE(read(&content).find("Skipping unsafe session file 'alpha'"), std::string::npos);
  EXPECT_EQ(content, std::nullopt);
}

// 65536 bytes are read whole and 65537 are refused. The oversize warning is worded apart from the
// unsafe-file one, and the second read overwrites the earlier content with nullopt.
TEST_F(StorageRead, SizeLimitIs65536Bytes) {
  std::optional<std::string> content;
  writeFile(path, std::string(65536, 'x'));
  EXPECT_EQ(read(&content), "");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->size(), 65536u);

  writeFile(path, std::string(65537, 'x'));
  std::string log = read(&content);
  EXPECT_EQ(content, std::nullopt);
  EXPECT_NE(log.find("Skipping oversized session file 'alpha'"), std::string::npos) << log;
}

// The caller supplies the temporary name, a hidden dot-name kept in the same directory as the
// final file; the tests below check that this name never remains once a write has finished or been
// refused.
class StorageWrite : public PrivateHome {
 protected:
  void SetUp() override {
    PrivateHome::SetUp();
    makeStoreDirs();
    finalPath = sessions + "/alpha";
    tempPath = sessions + "/.alpha.Ab3dE6gH";
  }
  // Returns the writer's error text, or an empty string on success.
  std::string write(const std::string& content, bool replace) {
    return raisedBy([&] { writeSessionFileAtomically(tempPath, finalPath, content, replace); });
  }
  std::string finalPath, tempPath;
};

TEST_F(StorageWrite, WritesMode0600WhateverTheUmask) {
  // With the umask at zero, a resulting mode of 0600 shows the writer sets the mode explicitly;
  // the single entry afterwards shows the temporary file was moved into place, not left behind.
  mode_t old = umask(0);
  EXPECT_EQ(write("text\n", false), "");
  umask(old);
  EXPECT_EQ(readFile(finalPath), "text\n");
  EXPECT_EQ(modeOf(finalPath), 0600u);
  EXPECT_EQ(entries(sessions), std::vector<std::string>{"alpha"});
}

TEST_F(StorageWrite, ReplaceOrNot) {
  writeFile(finalPath, "old\n");
  // Without replace, an existing final file gives EEXIST, its content is kept and no temporary
  // file remains; with replace the new text takes its place under the same single name.
  EXPECT_EQ(write("new\n", false), "Could not create session file: File exists");
  EXPECT_EQ(readFile(finalPath), "old\n");
  EXPECT_EQ(entries(sessions), std::vector<std::string>{"alpha"});

  EXPECT_EQ(write("new\n", true), "");
  EXPECT_EQ(readFile(finalPath), "new\n");
  EXPECT_EQ(entries(sessions), std::vector<std::string>{"alpha"});
}

TEST_F(StorageWrite, RefusalsLeaveNoTemporaryFile) {
  // A final file with a second link is refused before anything is written.
  writeFile(finalPath, "old\n");
  // The final file now has a link count of two, which the writer checks before creating the
  // temporary file, as the unchanged entry list shows.
  ASSERT_EQ(link(finalPath.c_str(), (sessions + "/other").c_str()), 0);
  EXPECT_EQ(write("new\n", true), "Could not replace session file with unsafe hard links");
  EXPECT_EQ(readFile(finalPath), "old\n");
  EXPECT_EQ(entries(sessions), (std::vector<std::string>{"alpha", "other"}));

  // A directory in the way passes the link test and fails at the rename.
  std::filesystem::remove_all(sessions);
  makeDir(sessions);
  // A directory at the final name gives EISDIR at the rename; the temporary file is still removed,
  // so only the directory "alpha" remains.
  makeDir(finalPath);
  EXPECT_EQ(write("new\n", true), "Could not move session file into place: Is a directory");
  EXPECT_EQ(entries(sessions), std::vector<std::string>{"alpha"});
}

TEST_F(StorageWrite, ExistingTemporaryNameIsLeftAlone) {
  // An existing temporary name makes the exclusive create fail with EEXIST; that file keeps its
  // content and no final file appears.
  writeFile(tempPath, "someone else's\n");
  EXPECT_EQ(write("new\n", true), "Could not create temp session file: File exists");
  EXPECT_EQ(readFile(tempPath), "someone else's\n");
  EXPECT_FALSE(exists(finalPath));
}

TEST_F(StorageWrite, FailedWriteLeavesNeitherTemporaryNorPartialFile) {
  // A file size limit makes the write fail part way through.
  auto writeUnderLimit = [&] {
    // EXPECT_EXIT runs this lambda in a child process, so the file-size limit and the signal
    // setting do not reach the rest of the test run.
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 1000;
    // With a limit of 1000 bytes, writing 5000 fails part way through with EFBIG.
    setrlimit(RLIMIT_FSIZE, &limit);
    // The default action for SIGXFSZ ends the process, which would kill the child before the
    // writer could report the error.
    signal(SIGXFSZ, SIG_IGN);
    // The error text goes to stderr because that is the stream EXPECT_EXIT matches against its
    // pattern.
    std::fprintf(stderr, "%s", write(std::string(5000, 'x'), true).c_str());
    std::exit(0);
  };
  EXPECT_EXIT(writeUnderLimit(), ::testing::ExitedWithCode(0), "Could not write session file: File too large");
  // The child worked on the same directory, so an empty listing here shows that neither the
  // temporary file nor a partial final file was left behind.
  EXPECT_EQ(entries(sessions), std::vector<std::string>{});
}

TEST_F(StorageWrite, TouchSetsModificationTimeOfSafeFilesOnly) {
  writeFile(finalPath, "x");
  struct timeval old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimes(finalPath.c_str(), old), 0);
  // The mtime was first set to 1000, so a value at or after this moment proves touch set the
  // current time.
  time_t before = time(nullptr);
  EXPECT_TRUE(touchSessionFile(finalPath));
  struct stat st;
  ASSERT_EQ(stat(finalPath.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);

  const std::string link = sessions + "/link";
  symlink(finalPath.c_str(), link.c_str());
  // Touch reports refusal as false rather than throwing: a symlink, a group- or world-readable
  // file and a missing file each give false.
  EXPECT_FALSE(touchSessionFile(link));
  chmod(finalPath.c_str(), 0644);
  EXPECT_FALSE(touchSessionFile(finalPath));
  EXPECT_FALSE(touchSessionFile(sessions + "/nosuch"));
}

TEST_F(StorageWrite, DeleteRemovesSafeFilesAndRefusesOthers) {
  // Deleting a name that does not exist is not an error.
  EXPECT_EQ(raisedBy([&] { deleteSessionFile(finalPath); }), "");  // nothing there: fine

  const std::string refused =
      "Refusing to delete a session file with unsafe owner, type, links or permissions";
  writeFile(finalPath, "x", 0644);
  EXPECT_EQ(raisedBy([&] { deleteSessionFile(finalPath); }), refused);
  // The mode goes back to 0600 so that the later refusals come only from the symlink and from the
  // second hard link.
  chmod(finalPath.c_str(), 0600);
  const std::string link = sessions + "/link", hard = sessions + "/hard";
  symlink(finalPath.c_str(), link.c_str());
  EXPECT_EQ(raisedBy([&] { deleteSessionFile(link); }), refused);
  ::link(finalPath.c_str(), hard.c_str());
  EXPECT_EQ(raisedBy([&] { deleteSessionFile(finalPath); }), refused);
  // Removing the extra link brings the count back to one, so the next delete is allowed.
  unlink(hard.c_str());

  EXPECT_EQ(raisedBy([&] { deleteSessionFile(finalPath); }), "");
  EXPECT_FALSE(exists(finalPath));
  // The symlink now dangles but still counts as present, so deleting through the real name removed
  // only that file.
  EXPECT_TRUE(exists(link));
}
