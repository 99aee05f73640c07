// What the server does when the process runs out of file descriptors;
// only POSIX lets a test lower the limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/serve_content.h"
#include "http/server.h"
#include "http/testing/testing.h"
#include "platform/test_temp_dir.h"

namespace http {
namespace {

using platform::Clock;
using testing::FunctionHandler;
using testing::Gate;
using testing::Response;
using testing::TestServer;
using namespace std::chrono_literals;

// While it lives, the process may open exactly `left` more descriptors:
// the limit sits just above every descriptor now open, and the free
// numbers below it are taken, but those. Restores the limit on
// destruction.
class DescriptorsLeft {
 public:
  explicit DescriptorsLeft(std::size_t left) {
    int highest = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fillers_.push_back(fd);
    }
    EXPECT_EQ(errno, EMFILE);
    for (; left > 0 && !fillers_.empty(); --left) {
      ::close(fillers_.back());
      fillers_.pop_back();
    }
  }
  DescriptorsLeft(const DescriptorsLeft&) = delete;
  DescriptorsLeft& operator=(const DescriptorsLeft&) = delete;
  ~DescriptorsLeft() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : fillers_) ::close(fd);
  }

 private:
  rlimit saved_ = {};
  std::vector<int> fillers_;
};

void awaitIdle(Server& server, std::size_t count) {
  for (const auto until = Clock::now() + 10s;
       server.idleConnections() < count && Clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(server.idleConnections(), count);
}

void awaitOpen(Server& server, std::size_t count) {
  for (const auto until = Clock::now() + 20s;
       server.openConnections() > count && Clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(server.openConnections(), count);
}

TEST(ServerPosix, IdleConnectionsGiveWayWhenDescriptorsRunOut) {
#ifdef MF_UBSAN_VPTR_CHECK
  GTEST_SKIP() << "UBSan's type check needs a descriptor of its own for "
                  "each type it has not seen, and reports a false error "
                  "with the table full";
#endif
  constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  Gate gate;
  TestServer server(
      std::make_shared<FunctionHandler>([&gate](ResponseWriter& w, Request& r) {
        if (r.path == "/busy") gate.enterAndWait();
        (void)w.write("ok");
      }));
  // The oldest connection of all is busy; kept-alive ones follow it. With
  // 24 of them, a refused accept ends the three longest idle.
  constexpr std::size_t kHolders = 24;
  constexpr std::size_t kEnded = 3;
  platform::Socket busy = server.connect();
  ASSERT_TRUE(busy.sendAll("GET /busy HTTP/1.1\r\nHost: h\r\n\r\n").ok());
  gate.awaitEntered();
  std::vector<platform::Socket> holders;
  for (std::size_t i = 0; i < kHolders; ++i) {
    holders.push_back(server.connect());
    EXPECT_EQ(testing::roundTrip(holders.back(), kGet).status, 200);
    awaitIdle(server.server(), holders.size());
  }

  {
    DescriptorsLeft full(1);
    // The client takes the last descriptor, so the server's accept fails.
    platform::Result<platform::Socket> fresh =
        platform::connectLoopback(server.port());
    ASSERT_TRUE(fresh.ok()) << fresh.status().message();
    ASSERT_TRUE(fresh->sendAll(kGet).ok());
    // Without descriptors set free the client would wait for the 45 s idle
    // time-out; any wait well short of it tells the two apart, and 20 s
    // leaves room for a loaded machine.
    EXPECT_EQ(testing::readResponse(*fresh, false, 20s).status, 200);
  }

  // The longest idle went; the others and the busy one were left alone.
  for (std::size_t i = 0; i < kEnded; ++i) {
    EXPECT_TRUE(testing::closedWithin(holders[i], 20s)) << i;
  }
  for (std::size_t i = kEnded; i < holders.size(); ++i) {
    EXPECT_EQ(testing::roundTrip(holders[i], kGet).status, 200) << i;
  }
  gate.release();
  EXPECT_EQ(testing::readResponse(busy).body, "ok");
}

// A file that is there but cannot be opened for want of a descriptor is
// unavailable for now, never missing: a 404 would be taken for the file's
// absence. And, as for a refused accept, the longest idle connections give
// theirs back, so the next request is served.
TEST(ServerPosix, AFileOpenWithoutDescriptorsIsUnavailableAndReclaims) {
#ifdef MF_UBSAN_VPTR_CHECK
  GTEST_SKIP() << "UBSan's type check needs a descriptor of its own for "
                  "each type it has not seen, and reports a false error "
                  "with the table full";
#endif
  platform::TestTempDir dir;
  const std::string path = dir / "app.js";
  platform::writeNewFile(path, "content");
  TestServer server(
      std::make_shared<FunctionHandler>([&path](ResponseWriter& w, Request& r) {
        w.header().set("Content-Type", "text/javascript; charset=utf-8");
        // As for a hashed name, which the failure must not take along.
        w.header().set("Cache-Control", "private, max-age=31536000, immutable");
        std::optional<Content> content = openContent(w, r, path);
        if (content) serveContent(w, r, *content);
      }));
  const std::string get = "GET /app.js HTTP/1.1\r\nHost: h\r\n\r\n";
  // With 16 kept-alive connections, one failed open ends the two longest
  // idle; the one that asks is the newest.
  constexpr std::size_t kHolders = 16;
  constexpr std::size_t kEnded = 2;
  std::vector<platform::Socket> holders;
  for (std::size_t i = 0; i <= kHolders; ++i) {
    holders.push_back(server.connect());
    EXPECT_EQ(testing::roundTrip(holders.back(), get).status, 200);
    awaitIdle(server.server(), holders.size());
  }
  platform::Socket& asker = holders.back();

  DescriptorsLeft full(0);
  const Response refused = testing::roundTrip(asker, get);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "503 Service Unavailable\n");
  EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
  // Like every error reply of the responder: a cache keeps it nowhere.
  EXPECT_EQ(refused.header("Cache-Control"), "no-store");
  EXPECT_EQ(refused.header("Cache-Control"), "no-store");
  // Their server side closes, setting descriptors free; the client sides
  // stay open here, so the next open can only use one of those.
  for (std::size_t i = 0; i < kEnded; ++i) {
    EXPECT_TRUE(testing::closedWithin(holders[i], 20s)) << i;
  }
  awaitOpen(server.server(), holders.size() - kEnded);
  const Response served = testing::roundTrip(asker, get);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "content");
}

}  // namespace
}  // namespace http
