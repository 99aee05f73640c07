#include "launcher/serving.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "http/testing/testing.h"

namespace launcher {
namespace {

// An upstream client that fails every call (the relay then answers 503)
// and notes, at each close of its idle connections, whether the local port
// still took connections then. Calls can be held until released, to keep a
// request busy through the stop.
class WatchingClient final : public upstream::HttpsClient {
 public:
  explicit WatchingClient(std::uint16_t port) : port_(port) {}

  platform::Result<std::unique_ptr<upstream::HttpsReply>> send(
      upstream::HttpsRequest&) override {
    std::unique_lock lock(mu_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holdCalls_; });
    return platform::Status(platform::Code::kClosed, "no service here");
  }

  void closeIdleConnections() override {
    const bool answered = platform::connectLoopback(port_).ok();
    std::lock_guard lock(mu_);
    portAnsweredAtClose_.push_back(answered);
  }

  void holdCalls(bool hold) {
    std::lock_guard lock(mu_);
    holdCalls_ = hold;
    changed_.notify_all();
  }
  void waitForCalls(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return calls_ >= n; });
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<bool> portAnsweredAtClose() {
    std::lock_guard lock(mu_);
    return portAnsweredAtClose_;
  }

 private:
  const std::uint16_t port_;
  std::mutex mu_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool holdCalls_ = false;
  std::vector<bool> portAnsweredAtClose_;
};

struct Opened {
  platform::Listener listener;
  std::uint16_t port;
};

Opened openListener() {
  platform::Result<platform::Listener> opened =
      platform::Listener::openLoopback(0);
  EXPECT_TRUE(opened.ok()) << opened.status().message();
  platform::Listener listener = std::move(opened).value();
  const std::uint16_t port = listener.port();
  return {std::move(listener), port};
}

// The page's own call, which the gate and the relay hand to the client.
std::string onlineCall(const std::string& host) {
  return "GET /api/me HTTP/1.1\r\nHost: " + host +
         "\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: empty\r\n\r\n";
}

bool portAnswers(std::uint16_t port) {
  return platform::connectLoopback(port).ok();
}

TEST(Serving, ReleasesStopThenRecordThenListenerOnEveryWayOut) {
  // Stopped by stop(), by the destructor alone, or never started.
  enum class End { kStop, kDestructor, kNeverStarted };
  for (const End end : {End::kStop, End::kDestructor, End::kNeverStarted}) {
    SCOPED_TRACE(static_cast<int>(end));
    Opened opened = openListener();
    const std::uint16_t port = opened.port;
    auto client = std::make_shared<WatchingClient>(port);
    {
      Serving serving(std::move(opened.listener), "/nonexistent-game-root",
                      client);
      EXPECT_EQ(serving.host(), "127.0.0.1:" + std::to_string(port));
      if (end != End::kNeverStarted) {
        ASSERT_TRUE(serving.start().ok());
        // The server serves the record it was given, client included.
        platform::Socket s = platform::connectLoopback(port).value();
        EXPECT_EQ(
            http::testing::roundTrip(s, onlineCall(serving.host())).status,
            503);
        EXPECT_EQ(client->calls(), 1);
        // Left open and idle: the stop must end it, not wait for it.
        platform::Socket idle = platform::connectLoopback(port).value();
      }
      if (end == End::kStop) {
        EXPECT_FALSE(serving.stop());
        EXPECT_FALSE(portAnswers(port));
        EXPECT_FALSE(serving.stop());  // once only
      }
      // Nothing is closed before `serving` goes.
      EXPECT_TRUE(client->portAnsweredAtClose().empty());
    }
    // Closed once, after the stop had closed the port. A server that never
    // started closed nothing, which shows the listener's own close comes
    // after the record's.
    EXPECT_EQ(client->portAnsweredAtClose(),
              std::vector<bool>{end == End::kNeverStarted});
    EXPECT_FALSE(portAnswers(port));
  }
}

TEST(Serving, OfflineThereIsNothingToClose) {
  Opened opened = openListener();
  const std::uint16_t port = opened.port;
  {
    Serving serving(std::move(opened.listener), "/nonexistent-game-root",
                    nullptr);
    ASSERT_TRUE(serving.start().ok());
    platform::Socket s = platform::connectLoopback(port).value();
    const http::testing::Response r =
        http::testing::roundTrip(s, onlineCall(serving.host()));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, R"({"error":"unavailable"})");
    EXPECT_FALSE(serving.stop());
  }
  EXPECT_FALSE(portAnswers(port));
}

// A request still running at the stop's deadline is reported, and does not
// hold up the releases; it still gets its reply once the client returns.
TEST(Serving, ABusyRequestAtTheDeadlineIsReportedAndOutlivesTheReleases) {
  Opened opened = openListener();
  const std::uint16_t port = opened.port;
  auto client = std::make_shared<WatchingClient>(port);
  client->holdCalls(true);
  platform::Socket s = platform::connectLoopback(port).value();
  {
    Serving serving(std::move(opened.listener), "/nonexistent-game-root",
                    client);
    ASSERT_TRUE(serving.start().ok());
    ASSERT_TRUE(s.sendAll(onlineCall(serving.host())).ok());
    client->waitForCalls(1);
    EXPECT_TRUE(serving.stop());
  }
  EXPECT_EQ(client->portAnsweredAtClose(), std::vector<bool>{false});
  client->holdCalls(false);
  EXPECT_EQ(http::testing::readResponse(s).status, 503);
}

}  // namespace
}  // namespace launcher
