// What only POSIX calls can set up: file times that a nanosecond clock
// cannot hold (utimensat; the C++ file clock cannot reach them either), and
// a FIFO that takes a file's name while requests for it are served.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/testing/testing.h"
#include "platform/socket.h"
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

// A local program swaps a FIFO and a file under one name as fast as it
// can, so some requests find the file at the entry test and the FIFO at
// the open. Each is answered at once, with the file or the not-found
// reply; none waits for a writer that never comes.
TEST(StaticFilesPosix, FifoSwappedInForAFileIsNeverWaitedOn) {
  TimeDir root;
  ASSERT_FALSE(root.path().empty());
  const std::string dir = root.path() + "/";
  std::ofstream(dir + "file.keep") << "x";
  ASSERT_EQ(::mkfifo((dir + "fifo.keep").c_str(), 0600), 0);
  ASSERT_EQ(::link((dir + "file.keep").c_str(), (dir + "swap.js").c_str()), 0);

  auto gate = std::make_shared<GameServer>();
  http::testing::TestServer server(gate);
  gate->host = server.host();
  gate->root = root.path();

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Each swap is one rename, so the name always names one of the two.
    for (int i = 0; !stop.load(); ++i) {
      const std::string from = dir + (i % 2 ? "file.keep" : "fifo.keep");
      if (::link(from.c_str(), (dir + "next").c_str()) != 0 ||
          ::rename((dir + "next").c_str(), (dir + "swap.js").c_str()) != 0) {
        ADD_FAILURE() << "swap failed";
        return;
      }
    }
  });

  constexpr int kClients = 4;
  constexpr int kRequestsEach = 150;
  std::atomic<int> served{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      platform::Socket s = server.connect();
      for (int i = 0; i < kRequestsEach; ++i) {
        const http::testing::Response r = http::testing::roundTrip(
            s, "GET /swap.js HTTP/1.1\r\nHost: " + gate->host + "\r\n\r\n");
        if (r.status == 200 && r.body == "x") {
          ++served;
        } else if (r.status == 404 && r.body == "404 page not found\n") {
          ++refused;
        } else {
          ADD_FAILURE() << "unanswered or unexpected: " << r.raw;
          return;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  stop = true;
  swapper.join();
  // A server thread blocked in the open would wait for a writer: be one,
  // so the server can stop whatever happened.
  ::close(::open((dir + "fifo.keep").c_str(), O_WRONLY | O_NONBLOCK));

  EXPECT_EQ(served + refused, kClients * kRequestsEach);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace server
