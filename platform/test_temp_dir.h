// A fresh directory for one test, under GoogleTest's temporary directory,
// removed with everything in it at the end. Its name holds spaces and
// letters outside ASCII, so every path a test builds from it checks that
// paths travel as UTF-8 (and as UTF-16 through the wide Win32 calls).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/fs.h"

namespace platform {

class TestTempDir {
 public:
  TestTempDir() {
    static std::atomic<int> counter{0};
    std::random_device random;
    // Several test programs run at once; the random part keeps them apart.
    path_ = joinPath(trimmedBase(), "mf plat\xc3\xbc\xe2\x9c\x93 " +
                                        std::to_string(random()) + "-" +
                                        std::to_string(counter++));
    Status made = createDirectories(path_, 0700);
    EXPECT_TRUE(made.ok()) << made.message();
  }
  ~TestTempDir() {
    // Cleanup only, from outside the code under test. Tests here make no
    // links, which Wine's Win32 calls would delete through.
    std::error_code ignored;
    std::filesystem::remove_all(fsPath(path_), ignored);
  }
  TestTempDir(const TestTempDir&) = delete;
  TestTempDir& operator=(const TestTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const {
    return joinPath(path_, name);
  }

  static std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  }

 private:
  static std::string trimmedBase() {
    std::string base = ::testing::TempDir();
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) {
      base.pop_back();
    }
    return base;
  }

  std::string path_;
};

// Writes a whole new file through the code under test.
inline void writeNewFile(const std::string& path, std::string_view content,
                         int mode = 0600) {
  Result<WriteFile> file = createExclusive(path, mode);
  ASSERT_TRUE(file.ok()) << file.status().message();
  Status wrote = file->write(content);
  ASSERT_TRUE(wrote.ok()) << wrote.message();
  Status closed = file->close();
  ASSERT_TRUE(closed.ok()) << closed.message();
}

}  // namespace platform
