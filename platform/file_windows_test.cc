#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/test_temp_dir.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

TEST(FileWindows, TheSystemNamesTheDevices) {
  // Bare device words are devices on every Windows; whether one with an
  // extension is depends on the version, so only the system is asked.
  for (const char* name : {"CON", "nul", "LPT1", "COM9", "AUX", "PRN"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(isDeviceName(name));
  }
  EXPECT_FALSE(isDeviceName("COM0"));
  EXPECT_FALSE(isDeviceName("console.js"));
  EXPECT_EQ(*entryKind("NUL"), EntryKind::kOther);
}

// A file opened through its 8.3 short name still knows its own long name,
// which is compared as the file system compares names.
TEST(FileWindows, OwnNameIsTheLongOneWhateverTheOpenUsed) {
  TestTempDir dir;
  const std::string path = dir / "averylongname.js";
  writeNewFile(path, "x");
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = ::GetShortPathNameW(toWide(path)->c_str(), buffer,
                                      static_cast<DWORD>(std::size(buffer)));
  ASSERT_GT(n, 0u);
  const std::wstring_view shortPath(buffer, n);
  const std::string shortName =
      toUtf8(shortPath.substr(shortPath.find_last_of(L'\\') + 1));
  Result<ReadFile> file = ReadFile::open(toUtf8(shortPath));
  ASSERT_TRUE(file.ok()) << file.status().message();
  EXPECT_TRUE(*file->hasName("averylongname.js"));
  EXPECT_TRUE(*file->hasName("AveryLongName.JS"));
  EXPECT_FALSE(*file->hasName("averylongname.jsx"));
  if (shortName == "averylongname.js") {
    GTEST_SKIP() << "the file system here made no short name";
  }
  EXPECT_FALSE(*file->hasName(shortName)) << shortName;
}

// Times a nanosecond clock cannot hold come back to the second. FILETIME
// starts in 1601, so that is as early as a Windows file can be.
TEST(FileWindows, ModifiedTimeHoldsFarFromNow) {
  TestTempDir dir;
  std::string clamped;
  const std::pair<const char*, long long> cases[] = {
      {"future.js", 10428085230LL},  // Fri, 15 Jun 2300 10:20:30 GMT
      {"past.js", -9223372037LL},    // Tue, 21 Sep 1677 00:12:43 GMT
      {"first.js", -11644473600LL},  // Mon, 01 Jan 1601 00:00:00 GMT
  };
  for (const auto& [name, unixSeconds] : cases) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    writeNewFile(path, "x");
    const HANDLE h = ::CreateFileW(toWide(path)->c_str(),
                                   FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Part of a second more, which the whole-second time drops.
    const auto ticks = static_cast<unsigned long long>(
        (unixSeconds + 11644473600LL) * 10000000LL + 9999999);
    const FILETIME time = {static_cast<DWORD>(ticks),
                           static_cast<DWORD>(ticks >> 32)};
    const BOOL set = ::SetFileTime(h, nullptr, nullptr, &time);
    FILETIME kept = {};
    const BOOL got = ::GetFileTime(h, nullptr, nullptr, &kept);
    ::CloseHandle(h);
    ASSERT_TRUE(set);
    ASSERT_TRUE(got);
    // Wine keeps file times in the Linux file system, and ext4 holds none
    // before December 1901: it clamps them.
    if (kept.dwLowDateTime != time.dwLowDateTime ||
        kept.dwHighDateTime != time.dwHighDateTime) {
      clamped += std::string(" ") + name;
      continue;
    }
    Result<ReadFile> file = ReadFile::open(path);
    ASSERT_TRUE(file.ok()) << file.status().message();
    Result<FileInfo> info = file->info();
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->modified,
              std::chrono::sys_seconds(std::chrono::seconds(unixSeconds)));
  }
  if (!clamped.empty()) {
    GTEST_SKIP() << "the file system here cannot hold these times:" << clamped;
  }
}

}  // namespace
}  // namespace platform
