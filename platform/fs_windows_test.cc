/*
 * Checks what is particular to Windows: roots with drives, shares and device prefixes, both kinds
 * of separator, and the error for reading a directory. The path tests compare strings only, while
 * the last one needs a real directory in a TestTempDir.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/test_temp_dir.h"

namespace platform {
namespace {

TEST(WindowsPaths, KeepTheRootWhateverItsForm) {
  struct Case {
    std::string_view path;
    std::string_view parent;
  };
  // The parent of "\\server\share\dir" keeps the separator after the share, as "C:\" does, because
  // it belongs to the root. A path that is all root is its own parent. Forward slashes come back
  // as they were written.
  const Case cases[] = {
      {"C:\\Games\\MarrowFields\\launcher.exe", "C:\\Games\\MarrowFields"},
      {"C:\\Games", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:name", "C:"},
      {"C:/Games/mf.exe", "C:/Games"},
      {"Z:\\work\\dir\\", "Z:\\work"},
      {"\\\\server\\share\\dir\\file", "\\\\server\\share\\dir"},
      {"\\\\server\\share\\dir", "\\\\server\\share\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\?\\C:\\long\\path", "\\\\?\\C:\\long"},
      {"\\\\?\\C:\\long", "\\\\?\\C:\\"},
      {"\\top", "\\"},
      {"name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parentPath(c.path), c.parent);
  }
  EXPECT_EQ(joinPath("C:\\Users\\Jo\\AppData\\Roaming", "MarrowFields"),
            "C:\\Users\\Jo\\AppData\\Roaming\\MarrowFields");
  EXPECT_EQ(joinPath("C:\\", "Games"), "C:\\Games");
  EXPECT_EQ(joinPath("C:/Games/", "mf"), "C:/Games/mf");
}

TEST(WindowsPaths, ResolveBySpellingAlone) {
  struct Case {
    std::string_view base, path, want;
  };
  // From "C:\studio\rel", two of the three ".." remove "rel" and "studio", and the third is
  // dropped at the root. On the share only "rel" can be removed, so server and share survive.
  const Case cases[] = {
      {"C:\\studio\\rel", "game", "C:\\studio\\rel\\game"},
      {"C:\\studio\\rel", "./build//game/", "C:\\studio\\rel\\build\\game"},
      {"C:\\studio\\rel", "..\\out", "C:\\studio\\out"},
      {"C:\\studio\\rel", "..\\..\\..\\x", "C:\\x"},
      {"C:\\studio\\rel", "D:/abs/./x/../y", "D:\\abs\\y"},
      {"C:\\studio\\rel", "\\top\\x", "C:\\top\\x"},
      {"\\\\server\\share\\rel", "..\\..\\x", "\\\\server\\share\\x"},
      {"\\\\server\\share\\rel", "\\x", "\\\\server\\share\\x"},
      {"rel", "..\\..\\up", "..\\up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.path));
    EXPECT_EQ(resolvePath(c.base, c.path), c.want);
  }
}

// The failure comes from the open, not from the read as on POSIX, and must not look like a missing
// file.
TEST(WindowsReadWholeFile, DirectoryKeepsTheSystemsCode) {
  TestTempDir dir;
  ASSERT_TRUE(createDirectories(dir / "port", 0700).ok());
  Result<std::string> got = readWholeFile(dir / "port");
  ASSERT_FALSE(got.ok());
  // Opening a directory as a file is refused as access denied.
  EXPECT_EQ(got.status().code(), Code::kAccessDenied) << got.status().message();
  EXPECT_EQ(got.status().message().rfind("open " + (dir / "port") + ": ", 0),
            0u)
      << got.status().message();
}

}  // namespace
}  // namespace platform
