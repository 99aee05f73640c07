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

#include "http/server.h"
#include "http/testing/testing.h"

namespace http {
namespace {

using platform::Clock;
using testing::FunctionHandler;
using testing::Gate;
using testing::Response;
using testing::TestServer;
using namespace std::chrono_literals;

// While it lives, the process may open exactly one more descriptor: the
// limit sits just above every descriptor now open, and the free numbers
// below it are taken, but one. Restores the limit on destruction.
class OneDescriptorLeft {
 public:
  OneDescriptorLeft() {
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
    if (!fillers_.empty()) {
      ::close(fillers_.back());
      fillers_.pop_back();
    }
  }
  OneDescriptorLeft(const OneDescriptorLeft&) = delete;
  OneDescriptorLeft& operator=(const OneDescriptorLeft&) = delete;
  ~OneDescriptorLeft() {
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
    OneDescriptorLeft full;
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

}  // namespace
}  // namespace http
