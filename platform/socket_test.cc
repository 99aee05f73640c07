#include "platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/test_socket_pair.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

TEST(Listener, PortZeroGetsAPortThatOnlyOneListenerHolds) {
  Result<Listener> first = Listener::openLoopback(0);
  ASSERT_TRUE(first.ok()) << first.status().message();
  ASSERT_NE(first->port(), 0);

  Result<Listener> second = Listener::openLoopback(first->port());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().code(), Code::kAddressInUse)
      << second.status().message();

  // Closing frees it; the close is idempotent.
  const std::uint16_t port = first->port();
  first->close();
  first->close();
  Result<Listener> third = Listener::openLoopback(port);
  ASSERT_TRUE(third.ok()) << third.status().message();
  EXPECT_EQ(third->port(), port);
}

TEST(Listener, RestartBindsOverConnectionsInTimeWait) {
  std::uint16_t port = 0;
  {
    std::optional<SocketPair> pair = connectedPair();
    ASSERT_TRUE(pair);
    port = pair->listener.port();
    // The server side closes first, so its end of the connection, on the
    // listener's port, waits out TIME_WAIT after the client closes.
    pair->server.close();
    char byte;
    Result<std::size_t> got =
        pair->client.receive(&byte, 1, Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(*got, 0u);
    pair->client.close();
    pair->listener.close();
  }
  // What the next run of the launcher does with its recorded port.
  Result<Listener> again = Listener::openLoopback(port);
  EXPECT_TRUE(again.ok()) << again.status().message();
}

TEST(Socket, CarriesBytesBothWaysAndEndsWithZero) {
  std::optional<SocketPair> pair = connectedPair();
  ASSERT_TRUE(pair);
  // More than any socket buffer, so sendAll must loop while the peer reads;
  // the gathered send too, through the middle of its first part.
  std::string big;
  for (int i = 0; i < 4 << 20; ++i) big += static_cast<char>('a' + i % 23);
  std::thread sender([&] {
    const std::string_view all = big;
    EXPECT_TRUE(
        pair->client
            .sendAll(all.substr(0, 3 << 20), all.substr(3 << 20, 1 << 19))
            .ok());
    EXPECT_TRUE(pair->client.sendAll(all.substr((3 << 20) + (1 << 19))).ok());
    pair->client.shutdownSend();
  });
  std::string got;
  char buffer[65536];
  const Deadline deadline = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    Result<std::size_t> n =
        pair->server.receive(buffer, sizeof buffer, deadline);
    ASSERT_TRUE(n.ok()) << n.status().message();
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  sender.join();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);

  // The other direction still works after the client's half-close.
  ASSERT_TRUE(pair->server.sendAll("reply").ok());
  pair->server.close();
  std::string reply;
  for (;;) {
    Result<std::size_t> n =
        pair->client.receive(buffer, sizeof buffer, deadline);
    ASSERT_TRUE(n.ok()) << n.status().message();
    if (*n == 0) break;
    reply.append(buffer, *n);
  }
  EXPECT_EQ(reply, "reply");
}

TEST(Socket, ReceiveTimesOutAtTheDeadline) {
  std::optional<SocketPair> pair = connectedPair();
  ASSERT_TRUE(pair);
  char byte;
  Result<std::size_t> past = pair->server.receive(&byte, 1, Clock::now());
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.status().code(), Code::kTimeout);

  const auto start = Clock::now();
  Result<std::size_t> got =
      pair->server.receive(&byte, 1, start + milliseconds(200));
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().code(), Code::kTimeout) << got.status().message();
  // Not early; being late is the scheduler's business.
  EXPECT_GE(waited, milliseconds(190));

  // Data that arrived is ready at once, whatever the deadline.
  ASSERT_TRUE(pair->client.sendAll("x").ok());
  Result<WaitResult> ready =
      pair->server.waitReadable(Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(*ready, WaitResult::kReady);
}

// The wait between two requests of a kept-alive connection: its own time,
// the bytes that end it, and the server's stop, which both shuts the
// socket down and fires the wake-up (each system ends the wait by one).
TEST(Socket, ReceiveWithinTimesOutReceivesAndEndsOnTheStop) {
  std::optional<SocketPair> pair = connectedPair();
  ASSERT_TRUE(pair);
  Result<Wakeup> wake = Wakeup::create();
  ASSERT_TRUE(wake.ok()) << wake.status().message();
  char buffer[16];
  // A second, shorter time applies too: the socket keeps no stale one.
  for (const milliseconds timeout : {milliseconds(300), milliseconds(100)}) {
    const auto start = Clock::now();
    Result<std::size_t> late =
        pair->server.receiveWithin(buffer, sizeof buffer, timeout, &*wake);
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.status().code(), Code::kTimeout) << late.status().message();
    EXPECT_GE(waited, timeout - milliseconds(10));
    EXPECT_LT(waited, timeout + std::chrono::seconds(5));
  }

  ASSERT_TRUE(pair->client.sendAll("GET").ok());
  Result<std::size_t> got = pair->server.receiveWithin(
      buffer, sizeof buffer, std::chrono::seconds(30), &*wake);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(std::string(buffer, *got), "GET");

  std::promise<void> waiting;
  std::future<Result<std::size_t>> blocked =
      std::async(std::launch::async, [&] {
        waiting.set_value();
        return pair->server.receiveWithin(buffer, sizeof buffer,
                                          std::chrono::seconds(30), &*wake);
      });
  waiting.get_future().wait();
  pair->server.shutdownBoth();
  wake->fire();
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  Result<std::size_t> ended = blocked.get();
  // End of stream where the shutdown ends it, kClosed where the wake-up.
  EXPECT_TRUE(ended.ok() ? *ended == 0 : ended.status().code() == Code::kClosed)
      << ended.status().message();
}

TEST(Wakeup, FiredWakesEveryWaitNowAndLater) {
  std::optional<SocketPair> pair = connectedPair();
  ASSERT_TRUE(pair);
  Result<Wakeup> wake = Wakeup::create();
  ASSERT_TRUE(wake.ok()) << wake.status().message();

  // Unfired, it does not disturb a wait.
  Result<WaitResult> quiet =
      pair->server.waitReadable(Clock::now() + milliseconds(50), &*wake);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(*quiet, WaitResult::kTimedOut);

  // A wait blocked in another thread, with a deadline far enough away that
  // only the wake-up can end it in time.
  std::promise<void> waiting;
  std::future<Result<WaitResult>> blocked = std::async(std::launch::async, [&] {
    waiting.set_value();
    return pair->server.waitReadable(Clock::now() + std::chrono::seconds(30),
                                     &*wake);
  });
  waiting.get_future().wait();
  wake->fire();
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  Result<WaitResult> woken = blocked.get();
  ASSERT_TRUE(woken.ok());
  EXPECT_EQ(*woken, WaitResult::kWoken);

  // Level-triggered: every later wait sees it too, even without a deadline.
  for (int i = 0; i < 3; ++i) {
    Result<WaitResult> later = pair->server.waitReadable(kNoDeadline, &*wake);
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(*later, WaitResult::kWoken);
  }
  wake->fire();  // a second fire is harmless
  Result<WaitResult> after = pair->server.waitReadable(kNoDeadline, &*wake);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, WaitResult::kWoken);
}

TEST(Wakeup, FiredEndsABlockedAccept) {
  Result<Listener> listener = Listener::openLoopback(0);
  ASSERT_TRUE(listener.ok()) << listener.status().message();
  Result<Wakeup> wake = Wakeup::create();
  ASSERT_TRUE(wake.ok()) << wake.status().message();

  std::promise<void> accepting;
  std::future<Result<Socket>> blocked = std::async(std::launch::async, [&] {
    accepting.set_value();
    return listener->accept(&*wake);
  });
  accepting.get_future().wait();
  wake->fire();
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  Result<Socket> accepted = blocked.get();
  ASSERT_FALSE(accepted.ok());
  EXPECT_EQ(accepted.status().code(), Code::kClosed);

  // A connection is still accepted without the wake-up.
  Result<Socket> client = connectLoopback(listener->port());
  ASSERT_TRUE(client.ok());
  Result<Socket> server = listener->accept(nullptr);
  EXPECT_TRUE(server.ok()) << server.status().message();
}

TEST(Socket, PeerCloseReadsAsEndOfStream) {
  std::optional<SocketPair> pair = connectedPair();
  ASSERT_TRUE(pair);
  ASSERT_TRUE(pair->client.sendAll("last").ok());
  pair->client.close();
  char buffer[16];
  std::string got;
  const Deadline deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    Result<WaitResult> ready = pair->server.waitReadable(deadline);
    ASSERT_TRUE(ready.ok());
    ASSERT_EQ(*ready, WaitResult::kReady);
    Result<std::size_t> n = pair->server.receive(buffer, sizeof buffer);
    ASSERT_TRUE(n.ok()) << n.status().message();
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  EXPECT_EQ(got, "last");
}

TEST(ConnectLoopback, RefusedWhenNothingListens) {
  Result<Listener> listener = Listener::openLoopback(0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = listener->port();
  listener->close();
  Result<Socket> client = connectLoopback(port);
  EXPECT_FALSE(client.ok());
}

}  // namespace
}  // namespace platform
