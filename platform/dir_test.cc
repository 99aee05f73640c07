/*
 * Exercises the directory and file changes on real files. Most tests work inside a TestTempDir,
 * with paths built by `dir / name`; the createTempDirectory test uses the system's temporary
 * folder and removes what it made. Outcomes are read back through other functions, such as
 * readWholeFile for content and `modified` for the time, and failures are mostly told apart by
 * their Code.
 */
#include "platform/dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/test_temp_dir.h"

namespace platform {
namespace {

// Gives the epoch when the file reports no time and also, after a failed expectation, when it
// cannot be opened.
std::chrono::sys_seconds modified(const std::string& path) {
  Result<ReadFile> file = ReadFile::open(path);
  EXPECT_TRUE(file.ok()) << file.status().message();
  if (!file.ok()) return {};
  return file->info()->modified.value_or(std::chrono::sys_seconds{});
}

TEST(CreateDirectory, MakesOneAndRefusesAnyExistingEntry) {
  TestTempDir dir;
  EXPECT_TRUE(createDirectory(dir / "one", 0700).ok());
  EXPECT_TRUE(isDirectory(dir / "one").ok());
  EXPECT_EQ(createDirectory(dir / "one", 0700).code(), Code::kExists);
  writeNewFile(dir / "file", "x");
  EXPECT_EQ(createDirectory(dir / "file", 0700).code(), Code::kExists);
  // The parent is missing, and createDirectory makes one level only.
  EXPECT_FALSE(createDirectory(dir / "no/parent", 0700).ok());
}

TEST(RemoveTree, RemovesEverythingBelowAndTakesAbsenceForSuccess) {
  TestTempDir dir;
  const std::string top = dir / "top";
  ASSERT_TRUE(createDirectories(joinPath(top, "a/b/c"), 0700).ok());
  writeNewFile(joinPath(top, "a/b/c/deep.txt"), "x");
  // This name, with its space and its UTF-8 letter, must come back exact from the listing, or
  // removeTree would stop with kOther.
  writeNewFile(joinPath(top, "a/file \xc3\xa9.txt"), "x");
  ASSERT_TRUE(createDirectory(joinPath(top, "empty"), 0700).ok());
  writeNewFile(dir / "beside", "kept");

  Status removed = removeTree(top);
  EXPECT_TRUE(removed.ok()) << removed.message();
  EXPECT_EQ(exists(top).code(), Code::kNotFound);
  EXPECT_EQ(*readWholeFile(dir / "beside"), "kept");
  // `top` is gone by now, so entryKind reports kNotFound and removeTree turns that into success.
  EXPECT_TRUE(removeTree(top).ok());
  // A lone file is removed as well.
  EXPECT_TRUE(removeTree(dir / "beside").ok());
  EXPECT_EQ(exists(dir / "beside").code(), Code::kNotFound);
}

TEST(LinkOrCopyFile, GivesTheContentUnderTheNewNameAndKeepsTheOld) {
  TestTempDir dir;
  writeNewFile(dir / "from", "content");
  // Far from the present, so that a copy stamped with the current time would not match. A hard
  // link shares the time anyway; a copy has to carry it over.
  const auto then =
      std::chrono::sys_seconds(std::chrono::seconds(1'500'000'000));
  ASSERT_TRUE(setModifiedTime(dir / "from", then).ok());
  Status made = linkOrCopyFile(dir / "from", dir / "to");
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_EQ(*readWholeFile(dir / "to"), "content");
  EXPECT_EQ(*readWholeFile(dir / "from"), "content");
  EXPECT_EQ(modified(dir / "to"), then);
  EXPECT_EQ(linkOrCopyFile(dir / "from", dir / "to").code(), Code::kExists);
  EXPECT_EQ(linkOrCopyFile(dir / "none", dir / "other").code(),
            Code::kNotFound);
}

TEST(RenameNew, NeverReplacesAndReplaceFileDoes) {
  TestTempDir dir;
  writeNewFile(dir / "a", "first");
  writeNewFile(dir / "b", "second");
  // Both files are read after the refusal, as it must leave each as it was.
  EXPECT_EQ(renameNew(dir / "b", dir / "a").code(), Code::kExists);
  EXPECT_EQ(*readWholeFile(dir / "a"), "first");
  EXPECT_EQ(*readWholeFile(dir / "b"), "second");

  Status moved = renameNew(dir / "b", dir / "c");
  ASSERT_TRUE(moved.ok()) << moved.message();
  EXPECT_EQ(*readWholeFile(dir / "c"), "second");
  EXPECT_EQ(readWholeFile(dir / "b").status().code(), Code::kNotFound);

  Status replaced = replaceFile(dir / "c", dir / "a");
  ASSERT_TRUE(replaced.ok()) << replaced.message();
  EXPECT_EQ(*readWholeFile(dir / "a"), "second");
  EXPECT_EQ(readWholeFile(dir / "c").status().code(), Code::kNotFound);
}

TEST(SetModifiedTime, SetsTheSecondAskedFor) {
  TestTempDir dir;
  writeNewFile(dir / "f", "x");
  // Zero is a valid time, but `modified` also gives it when no time is known, so the other two
  // values are what prove that the setting took effect.
  for (long long when : {0LL, 315'532'800LL, 1'767'225'600LL}) {
    const auto time = std::chrono::sys_seconds(std::chrono::seconds(when));
    Status set = setModifiedTime(dir / "f", time);
    ASSERT_TRUE(set.ok()) << set.message();
    EXPECT_EQ(modified(dir / "f"), time) << when;
  }
  EXPECT_EQ(setModifiedTime(dir / "none", {}).code(), Code::kNotFound);
}

TEST(CreateTempDirectory, GivesANewFolderEachTime) {
  // The same prefix twice must still give two folders, as the rest of each name is chosen anew.
  Result<std::string> a = createTempDirectory("mf-test-");
  Result<std::string> b = createTempDirectory("mf-test-");
  ASSERT_TRUE(a.ok()) << a.status().message();
  ASSERT_TRUE(b.ok()) << b.status().message();
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(isDirectory(*a).ok());
  Result<std::vector<DirEntry>> listed = listDirectory(*a);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(removeTree(*a).ok());
  EXPECT_TRUE(removeTree(*b).ok());
}

}  // namespace
}  // namespace platform
