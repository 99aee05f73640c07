// File times that a nanosecond clock cannot hold, set with utimensat (the
// C++ file clock cannot reach them either).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/testing/testing.h"
#include "server/game_server.h"

namespace server {
namespace {

// A fresh folder, on tmpfs where there is one: ext4 keeps no time before
// December 1901 and clamps to it.
class TimeDir {
 public:
  TimeDir() {
    std::string base = std::filesystem::is_directory("/dev/shm")
                           ? "/dev/shm"
                           : ::testing::TempDir();
    if (base.back() != '/') base += '/';
    std::string pattern = base + "mf-times-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TimeDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(StaticFilesPosix, LastModifiedHoldsForEveryYear) {
  TimeDir root;
  ASSERT_FALSE(root.path().empty());
  GameServer gate;
  gate.host = "127.0.0.1:47213";
  gate.root = root.path();
  std::string clamped;

  struct Case {
    const char* name;
    std::int64_t unixSeconds;
    std::string_view date;
    std::string_view secondBefore;
  };
  const Case cases[] = {
      {"future.js", 10428085230, "Fri, 15 Jun 2300 10:20:30 GMT",
       "Fri, 15 Jun 2300 10:20:29 GMT"},
      {"past.js", -9223372037, "Tue, 21 Sep 1677 00:12:43 GMT",
       "Tue, 21 Sep 1677 00:12:42 GMT"},
      {"older.js", -11670955200, "Tue, 29 Feb 1600 12:00:00 GMT",
       "Tue, 29 Feb 1600 11:59:59 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root.path() + "/" + c.name;
    std::ofstream(path) << "x";
    const timespec times[2] = {{c.unixSeconds, 0}, {c.unixSeconds, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat st = {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (st.st_mtim.tv_sec != c.unixSeconds) {
      clamped += std::string(" ") + c.name;
      continue;
    }

    const auto get = [&](const std::string& headers) {
      http::testing::RequestBuilder request("GET", std::string("/") + c.name);
      request.header("Host", gate.host).rawHeaders(headers);
      return http::testing::serve(gate, request.build());
    };
    const http::testing::Response plain = get("");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Last-Modified"), std::string(c.date));
    // Whole seconds: the file's fraction of a second does not make it
    // newer than its own date.
    EXPECT_EQ(get("If-Modified-Since: " + std::string(c.date) + "\r\n").status,
              304);
    EXPECT_EQ(get("If-Modified-Since: " + std::string(c.secondBefore) + "\r\n")
                  .status,
              200);
    EXPECT_EQ(
        get("Range: bytes=0-0\r\nIf-Range: " + std::string(c.date) + "\r\n")
            .status,
        206);
  }
  if (!clamped.empty()) {
    GTEST_SKIP() << "the file system here cannot hold these times:" << clamped;
  }
}

}  // namespace
}  // namespace server
