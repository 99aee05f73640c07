// What the libcurl client does beyond the shared contract: its trust in
// the system's roots alone unless a test hands it more, and the limits of
// the pool it keeps itself.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/fake_services.h"
#include "upstream/https_client.h"
#include "upstream/https_client_curl.h"

namespace upstream {

using platform::Result;
using platform::Status;
namespace {

using fakes::FakeServices;
using fakes::Recording;

// Sends a GET and drains the reply. A failure in send() or in a later read comes back as the
// status, so an ok result means the body reached its end and holds all of it. The reply is
// destroyed on return, before the caller can start another call.
Result<std::string> call(HttpsClient& client, const std::string& url) {
  HttpsRequest request;
  request.method = "GET";
  request.url = url;
  Result<std::unique_ptr<HttpsReply>> reply = client.send(request);
  if (!reply.ok()) return reply.status();
  std::string body;
  char buffer[4096];
  while (true) {
    Result<std::size_t> got = (*reply)->read(buffer, sizeof buffer);
    if (!got.ok()) return got.status();
    // A read may hand over fewer bytes than asked for; only zero marks the end.
    if (*got == 0) return body;
    body.append(buffer, *got);
  }
}

TEST(CurlHttpsClient, TrustsTheSystemRootsAloneByDefault) {
  Result<FakeServices> fake =
      FakeServices::open(R"({"default": {"body": "hello"}})");
  ASSERT_TRUE(fake.ok()) << fake.status().message();

  // The fake's certificate comes from its own authority, which the system's roots do not include,
  // so this call has to fail.
  std::shared_ptr<HttpsClient> plain = newHttpsClient(HttpsClientSettings{});
  EXPECT_FALSE(call(*plain, fake->url("/")).ok());

  HttpsClientSettings settings;
  settings.extraRootsFile = fake->authorityFile();
  std::shared_ptr<HttpsClient> trusting = newHttpsClient(settings);
  Result<std::string> body = call(*trusting, fake->url("/"));
  ASSERT_TRUE(body.ok()) << body.status().message();
  EXPECT_EQ(*body, "hello");

  // A roots file that is not there must fail the call, not fall back to the system's roots. The
  // client itself is still created; the error shows at the first call.
  settings.extraRootsFile = fake->authorityFile() + ".missing";
  std::shared_ptr<HttpsClient> broken = newHttpsClient(settings);
  EXPECT_FALSE(call(*broken, fake->url("/")).ok());
}

// Three calls at once need three connections; of those only two stay
// idle for the host, so three more at once find two and make one.
TEST(CurlHttpsClient, KeepsAtMostTwoIdleConnectionsPerHost) {
  Result<FakeServices> fake =
      FakeServices::open(R"({"default": {"body": "hello"}})");
  ASSERT_TRUE(fake.ok()) << fake.status().message();
  HttpsClientSettings settings;
  settings.extraRootsFile = fake->authorityFile();
  // The counts below rest on this default, since newHttpsClient() takes no pool limits.
  ASSERT_EQ(CurlPoolLimits{}.maxIdlePerHost, 2u);
  std::shared_ptr<HttpsClient> client = newHttpsClient(settings);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Holding all three replies until the round ends keeps a connection from being freed for the
    // next send of the same round.
    std::vector<std::unique_ptr<HttpsReply>> replies;
    for (int i = 0; i < 3; ++i) {
      HttpsRequest request;
      request.method = "GET";
      request.url = fake->url("/");
      Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
      ASSERT_TRUE(reply.ok()) << reply.status().message();
      replies.push_back(std::move(*reply));
    }
    // Each body is read to its end, because an HTTP/1.1 connection with an unfinished reply cannot
    // be used again.
    for (auto& reply : replies) {
      char buffer[100];
      while (true) {
        Result<std::size_t> got = reply->read(buffer, sizeof buffer);
        ASSERT_TRUE(got.ok()) << got.status().message();
        if (*got == 0) break;
      }
    }
  }
  Result<Recording> recording = fake->recording();
  ASSERT_TRUE(recording.ok()) << recording.status().message();
  EXPECT_EQ(recording->requests.size(), 6u);
  // Three from the first round plus one from the second. With no limit per host it would be 3, and
  // with no reuse 6.
  EXPECT_EQ(recording->connections.size(), 4u);
}

TEST(CurlHttpsClient, ClosesConnectionsIdleLongerThanTheTimeout) {
  Result<FakeServices> fake =
      FakeServices::open(R"({"default": {"body": "hello"}})");
  ASSERT_TRUE(fake.ok()) << fake.status().message();
  HttpsClientSettings settings;
  settings.extraRootsFile = fake->authorityFile();
  CurlPoolLimits pool;
  pool.idleTimeout = std::chrono::seconds(1);
  std::shared_ptr<HttpsClient> client = newCurlHttpsClient(settings, pool);

  ASSERT_TRUE(call(*client, fake->url("/")).ok());
  ASSERT_TRUE(call(*client, fake->url("/")).ok());  // reused: still fresh
  // The pool closes the idle connection itself, with no call to come.
  Status closed =
      fake->waitForClosedConnections(1, std::chrono::milliseconds(30000));
  ASSERT_TRUE(closed.ok()) << closed.message();
  // Sent only after the close was seen, so it cannot pick up the old connection.
  ASSERT_TRUE(call(*client, fake->url("/")).ok());
  Result<Recording> recording = fake->recording();
  ASSERT_TRUE(recording.ok()) << recording.status().message();
  // The first two calls share one connection and the third opens another; without reuse there
  // would be 3, without the timeout 1.
  EXPECT_EQ(recording->connections.size(), 2u);
  EXPECT_EQ(recording->closedConnections,
            std::vector<int>{recording->connections[0].id});
}

}  // namespace
}  // namespace upstream
