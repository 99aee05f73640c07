#include "platform/fs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/test_temp_dir.h"

namespace platform {
namespace {

TEST(JoinPath, ParentPathUndoesIt) {
  const std::string base = joinPath("top", "middle");
  EXPECT_EQ(parentPath(base), "top");
  EXPECT_EQ(parentPath(joinPath(base, "leaf name")), base);
  EXPECT_EQ(joinPath("", "name"), "name");
  EXPECT_EQ(parentPath("name"), "");
}

TEST(ReadWholeFile, ReadsEveryByte) {
  TestTempDir dir;
  // Longer than any one read, with NUL bytes and no line structure.
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7 % 256);
  const std::string path = dir / "data \xc3\xa4.bin";
  writeNewFile(path, content);
  Result<std::string> got = readWholeFile(path);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->size(), content.size());
  EXPECT_TRUE(*got == content);

  writeNewFile(dir / "empty", "");
  got = readWholeFile(dir / "empty");
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(*got, "");
}

TEST(ReadWholeFile, TellsAbsenceFromOtherFailures) {
  TestTempDir dir;
  writeNewFile(dir / "file", "x");
  ASSERT_TRUE(createDirectories(dir / "port", 0700).ok());
  struct Case {
    std::string path;
    bool notFound;
  };
  const Case cases[] = {
      {dir / "missing", true},
      {joinPath(dir / "missing dir", "port"), true},
      // A file where the path needs a directory: the file cannot exist.
      {joinPath(dir / "file", "port"), true},
      // A directory in the file's place is a failure of its own, which the
      // caller must not take for a first run.
      {dir / "port", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string> got = readWholeFile(c.path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().code() == Code::kNotFound, c.notFound)
        << got.status().message();
    // The message names the path, then the system's reason.
    EXPECT_NE(got.status().message().find(c.path + ": "), std::string::npos)
        << got.status().message();
  }
}

TEST(CreateExclusive, RefusesAnyExistingEntry) {
  TestTempDir dir;
  const std::string path = dir / "port";
  writeNewFile(path, "51234\n");

  Result<WriteFile> again = createExclusive(path, 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.status().code(), Code::kExists) << again.status().message();
  // The first content is untouched.
  Result<std::string> content = readWholeFile(path);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, "51234\n");

  ASSERT_TRUE(createDirectories(dir / "a directory", 0700).ok());
  Result<WriteFile> overDirectory = createExclusive(dir / "a directory", 0600);
  ASSERT_FALSE(overDirectory.ok());
  EXPECT_EQ(overDirectory.status().code(), Code::kExists)
      << overDirectory.status().message();

  Result<WriteFile> noParent =
      createExclusive(joinPath(dir / "missing", "port"), 0600);
  ASSERT_FALSE(noParent.ok());
  EXPECT_EQ(noParent.status().code(), Code::kNotFound)
      << noParent.status().message();
}

TEST(WriteFile, MovesOwnershipAndClosesOnce) {
  TestTempDir dir;
  Result<WriteFile> created = createExclusive(dir / "moved", 0600);
  ASSERT_TRUE(created.ok()) << created.status().message();
  WriteFile file = std::move(*created);
  ASSERT_TRUE(file.write("abc").ok());
  WriteFile other;
  other = std::move(file);
  ASSERT_TRUE(other.write("def").ok());
  EXPECT_TRUE(other.flush().ok());
  EXPECT_TRUE(other.close().ok());
  EXPECT_TRUE(other.close().ok());  // a second close has nothing to do
  EXPECT_FALSE(other.write("x").ok());
  EXPECT_FALSE(other.flush().ok());
  EXPECT_FALSE(file.write("x").ok());  // moved from
  Result<std::string> content = readWholeFile(dir / "moved");
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, "abcdef");
}

TEST(CreateDirectories, MakesParentsAndAcceptsOnlyDirectories) {
  TestTempDir dir;
  const std::string deep = joinPath(
      joinPath(dir / "App Data", "Marrow\xc3\x9f"), "Profile \xe6\x97\xa5");
  Status made = createDirectories(deep, 0700);
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_TRUE(isDirectory(deep).ok());
  // Existing: fine, and nothing inside is disturbed.
  writeNewFile(joinPath(deep, "port"), "1\n");
  made = createDirectories(deep, 0700);
  EXPECT_TRUE(made.ok()) << made.message();
  EXPECT_TRUE(exists(joinPath(deep, "port")).ok());

  // A file in the way, at the path itself or as a parent.
  writeNewFile(dir / "file", "");
  for (const std::string& blocked :
       {dir / "file", joinPath(joinPath(dir / "file", "a"), "b")}) {
    SCOPED_TRACE(blocked);
    Status status = createDirectories(blocked, 0700);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.code(), Code::kNotDirectory) << status.message();
    EXPECT_EQ(status.message().rfind("mkdir " + (dir / "file") + ": ", 0), 0u)
        << status.message();
  }
}

TEST(Exists, FollowsTheEntryWhateverItsKind) {
  TestTempDir dir;
  writeNewFile(dir / "index.html", "<!doctype html>");
  ASSERT_TRUE(createDirectories(dir / "cefclient.exe", 0700).ok());
  EXPECT_TRUE(exists(dir / "index.html").ok());
  EXPECT_TRUE(exists(dir / "cefclient.exe").ok());  // a directory passes
  for (const std::string& missing :
       {dir / "missing", joinPath(dir / "missing", "x"),
        joinPath(dir / "index.html", "x")}) {
    SCOPED_TRACE(missing);
    Status status = exists(missing);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.code(), Code::kNotFound) << status.message();
  }
}

TEST(IsDirectory, GivesTheSystemsReason) {
  TestTempDir dir;
  writeNewFile(dir / "file", "");
  EXPECT_TRUE(isDirectory(dir.path()).ok());

  Status file = isDirectory(dir / "file");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.code(), Code::kNotDirectory);
  EXPECT_FALSE(file.message().empty());

  Status missing = isDirectory(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.code(), Code::kNotFound);
  // Just the reason: the caller says what it was doing with which path.
  EXPECT_EQ(missing.message().find(dir.path()), std::string::npos)
      << missing.message();
}

}  // namespace
}  // namespace platform
