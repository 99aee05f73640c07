/*
 * Checks path handling, link removal, read errors and permission bits as POSIX systems treat them.
 * The two path tests compare strings from fixed tables and touch no file system. The other three
 * build real entries under a TestTempDir of their own, act on them through the platform functions,
 * and look at the result with exists, readWholeFile or stat.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dir.h"
#include "platform/fs.h"
#include "platform/test_temp_dir.h"

namespace platform {
namespace {

TEST(PosixPaths, SplitAtSlashes) {
  struct Case {
    std::string_view path;
    std::string_view parent;
  };
  // For "dir//sub" the last slash is at index 4, which leaves "dir/", and the trim then gives
  // "dir".
  const Case cases[] = {
      {"/home/jo/.config/MarrowFields", "/home/jo/.config"},
      {"/top", "/"},
      {"/", "/"},
      {"relative/name", "relative"},
      {"name", ""},
      {"dir/sub/", "dir"},
      {"dir//sub", "dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parentPath(c.path), c.parent);
  }
  EXPECT_EQ(joinPath("/home/jo", "port"), "/home/jo/port");
  EXPECT_EQ(joinPath("/", "port"), "/port");
  EXPECT_EQ(joinPath("dir/", "port"), "dir/port");
}

TEST(PosixPaths, ResolveBySpellingAlone) {
  struct Case {
    std::string_view base, path, want;
  };
  // From "/studio/rel", the first two ".." of "../../../../etc" remove both names and the other
  // two are dropped at the root. A relative base has no root to stop at, so the unmatched ".."
  // stays: "rel" with "../../up" gives "../up".
  const Case cases[] = {
      {"/studio/rel", "game", "/studio/rel/game"},
      {"/studio/rel", "./build//game/", "/studio/rel/build/game"},
      {"/studio/rel", "../out", "/studio/out"},
      {"/studio/rel", "../../../../etc", "/etc"},
      {"/studio/rel", "/abs/./x/../y", "/abs/y"},
      {"rel", "../../up", "../up"},
      {"/studio", "..", "/"},
      {"a", "..", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.path));
    EXPECT_EQ(resolvePath(c.base, c.path), c.want);
  }
}

TEST(PosixRemoveTree, RemovesALinkAsItselfNeverWhatItNames) {
  TestTempDir dir;
  const std::string top = dir / "top";
  ASSERT_TRUE(createDirectories(top, 0700).ok());
  ASSERT_TRUE(createDirectories(dir / "target", 0700).ok());
  writeNewFile(dir / "target/kept", "x");
  writeNewFile(dir / "file", "x");
  // A removal that followed this link would delete target/kept, which is read back below.
  ASSERT_EQ(::symlink((dir / "target").c_str(), (top + "/folder").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "file").c_str(), (top + "/file").c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere", (top + "/dangling").c_str()), 0);
  Status removed = removeTree(top);
  EXPECT_TRUE(removed.ok()) << removed.message();
  EXPECT_EQ(exists(top).code(), Code::kNotFound);
  EXPECT_EQ(*readWholeFile(dir / "target/kept"), "x");
  EXPECT_EQ(*readWholeFile(dir / "file"), "x");
}

// On POSIX a directory opens for reading and only the read fails, so the message starts with
// "read".
TEST(PosixReadWholeFile, DirectoryGivesTheReadError) {
  TestTempDir dir;
  ASSERT_TRUE(createDirectories(dir / "port", 0700).ok());
  Result<std::string> got = readWholeFile(dir / "port");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().code(), Code::kIsDirectory);
  EXPECT_EQ(got.status().message(),
            "read " + (dir / "port") + ": Is a directory");
}

TEST(PosixPermissions, AreTheOnesAskedFor) {
  TestTempDir dir;
  // A mask of 022 takes no bits from 0700 or 0600, so the modes expected below don't depend on the
  // caller's umask.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(createDirectories(joinPath(dir / "profile", "deep"), 0700).ok());
  Result<WriteFile> file = createExclusive(dir / "port", 0600);
  ::umask(old);
  ASSERT_TRUE(file.ok());
  struct stat info = {};
  ASSERT_EQ(::stat((dir / "profile").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);  // parents too
  ASSERT_EQ(::stat((dir / "port").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace platform
