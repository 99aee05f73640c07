#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/test_temp_dir.h"

namespace platform {
namespace {

TEST(FilePosix, LinksAreSeenNotFollowedAndNoNameIsADevice) {
  TestTempDir dir;
  writeNewFile(dir / "target.js", "x");
  std::filesystem::create_symlink(TestTempDir::fsPath(dir / "target.js"),
                                  TestTempDir::fsPath(dir / "link.js"));
  EXPECT_EQ(*entryKind(dir / "link.js"), EntryKind::kLink);
  EXPECT_EQ(*statKind(dir / "link.js"), EntryKind::kRegular);
  // A link put in the file's place after the entry test is not opened.
  Result<ReadFile> opened = ReadFile::open(dir / "link.js");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.status().code(), Code::kNotFound);
  EXPECT_EQ(*entryKind("/dev/null"), EntryKind::kOther);
  EXPECT_FALSE(isDeviceName("CON"));
  EXPECT_FALSE(isDeviceName("nul.png"));
}

}  // namespace
}  // namespace platform
