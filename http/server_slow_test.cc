/*
 * Leaves a kept-alive connection silent under the default settings and checks that the server
 * closes it at the 45 s idle time-out.
 */
#include <gtest/gtest.h>

#include "http/testing/testing.h"

namespace http {
namespace {

using namespace std::chrono_literals;

TEST(ServerSlow, KeptAliveConnectionClosesAfter45SecondsIdle) {
  testing::TestServer server(std::make_shared<testing::FunctionHandler>(
      [](ResponseWriter& w, Request&) { (void)w.write("ok"); }));
  platform::Socket s = server.connect();
  testing::Response r =
      testing::roundTrip(s, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(r.status, 200);
  const auto start = platform::Clock::now();
  // One second under 45 s, because the idle clock started before this wait.
  EXPECT_FALSE(testing::closedWithin(s, 44s));
  EXPECT_TRUE(testing::closedWithin(s, 3s));
  EXPECT_LT(platform::Clock::now() - start, 48s);
}

}  // namespace
}  // namespace http
