// What only the Windows client does on its own: the proxy decision made
// per call (WinHTTP's bypass list is not used), a proxy setting it cannot
// use, and a session given up by closeIdleConnections() while a call
// still runs on it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/test_env.h"
#include "tests/fakes/fake_services.h"
#include "upstream/https_client.h"

namespace upstream {

using platform::Code;
using platform::Result;
using platform::runningUnderWine;
using platform::setEnvironmentVariable;

namespace {

using fakes::FakeServices;
using fakes::Recording;

// The proxy variables for one test, whatever the run's environment holds;
// all four are removed again at the end.
class ProxyEnvironment {
 public:
  ProxyEnvironment(const std::string& httpsProxy, const std::string& noProxy) {
    clear();
    setEnvironmentVariable("HTTPS_PROXY", httpsProxy);
    setEnvironmentVariable("NO_PROXY", noProxy);
  }
  ~ProxyEnvironment() { clear(); }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  static void clear() {
    for (const char* name :
         {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      setEnvironmentVariable(name, std::nullopt);
    }
  }
};

std::optional<FakeServices> openFakes(const std::string& script) {
  Result<FakeServices> fakes = FakeServices::open(script);
  EXPECT_TRUE(fakes.ok()) << fakes.status().message();
  std::optional<FakeServices> out;
  if (fakes.ok()) out.emplace(std::move(*fakes));
  return out;
}

// Wine checks a certificate's names but not its IP addresses, so calls
// that go straight to the fakes use the name the certificate has for
// 127.0.0.1.
std::string directUrl(const FakeServices& fakes, const std::string& path) {
  return "https://localhost:" + std::to_string(fakes.httpsPort()) + path;
}

HttpsRequest get(const std::string& url) {
  HttpsRequest request;
  request.method = "GET";
  request.url = url;
  return request;
}

// The whole body, or the first error's message after what came before.
std::string readAll(HttpsReply& reply) {
  std::string body;
  char buffer[4096];
  while (true) {
    Result<std::size_t> got = reply.read(buffer, sizeof buffer);
    if (!got.ok()) return body + "<error: " + got.status().message() + ">";
    if (*got == 0) return body;
    body.append(buffer, *got);
  }
}

std::optional<Recording> recordingOf(const FakeServices& fakes) {
  Result<Recording> recording = fakes.recording();
  EXPECT_TRUE(recording.ok()) << recording.status().message();
  if (!recording.ok()) return std::nullopt;
  return std::move(*recording);
}

TEST(WinHttpClient, NoProxyEntriesWinHttpCannotWriteAreDecidedPerCall) {
  std::optional<FakeServices> fakes =
      openFakes(R"({"routes": {"/a": {"body": "direct or not"}}})");
  ASSERT_TRUE(fakes);
  ASSERT_FALSE(fakes->serviceHosts().empty());
  const std::string serviceHost = fakes->serviceHosts().front();
  // A port-qualified entry and a network: neither has a form in WinHTTP's
  // bypass list.
  ProxyEnvironment environment(
      fakes->proxyUrl(),
      "10.0.0.0/8, localhost:" + std::to_string(fakes->httpsPort()));
  std::shared_ptr<HttpsClient> client = newHttpsClient({});

  for (const std::string& url :
       {directUrl(*fakes, "/a"), "https://" + serviceHost + "/a"}) {
    SCOPED_TRACE(url);
    HttpsRequest request = get(url);
    Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
    ASSERT_TRUE(reply.ok()) << reply.status().message();
    EXPECT_EQ((*reply)->status, 200);
    EXPECT_EQ(readAll(**reply), "direct or not");
  }

  std::optional<Recording> recording = recordingOf(*fakes);
  ASSERT_TRUE(recording);
  // Only the service host went through the proxy.
  ASSERT_EQ(recording->connectTargets.size(), 1u);
  EXPECT_EQ(recording->connectTargets[0], serviceHost + ":443");
  ASSERT_EQ(recording->requests.size(), 2u);
}

TEST(WinHttpClient, AProxyItCannotUseFailsEveryCallWithoutGoingAroundIt) {
  std::optional<FakeServices> fakes =
      openFakes(R"({"routes": {"/a": {"body": "never"}}})");
  ASSERT_TRUE(fakes);
  const std::string proxyPort = std::to_string(fakes->proxyPort());
  for (const std::string& proxy :
       {"socks5://127.0.0.1:" + proxyPort, "https://127.0.0.1:" + proxyPort,
        "http://user:secret@127.0.0.1:" + proxyPort}) {
    SCOPED_TRACE(proxy);
    ProxyEnvironment environment(proxy, "");
    std::shared_ptr<HttpsClient> client = newHttpsClient({});
    for (int attempt = 0; attempt < 2; ++attempt) {
      HttpsRequest request = get(directUrl(*fakes, "/a"));
      Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.status().code(), Code::kInvalid)
          << reply.status().message();
    }
  }
  std::optional<Recording> recording = recordingOf(*fakes);
  ASSERT_TRUE(recording);
  EXPECT_TRUE(recording->connections.empty());
  EXPECT_TRUE(recording->connectTargets.empty());
}

// One client and the fakes' "/a" and "/held" routes; each call's reply,
// or a failed expectation and nullptr.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<FakeServices> opened = FakeServices::open(R"({"routes": {
        "/a": {"body": "small"},
        "/held": {"bodyBytes": 100000, "holdAfterBytes": 1000}}})");
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    fakes_.emplace(std::move(*opened));
  }

  std::unique_ptr<HttpsReply> call(const std::string& path) {
    HttpsRequest request = get(directUrl(*fakes_, path));
    Result<std::unique_ptr<HttpsReply>> reply = client_->send(request);
    EXPECT_TRUE(reply.ok()) << reply.status().message();
    return reply.ok() ? std::move(*reply) : nullptr;
  }

  // Consecutive calls share one connection; then a call is held mid-body
  // while closeIdleConnections() runs, and still ends whole.
  void callAroundCloseIdleConnections() {
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<HttpsReply> reply = call("/a");
      ASSERT_TRUE(reply);
      EXPECT_EQ(readAll(*reply), "small");
    }
    std::unique_ptr<HttpsReply> held = call("/held");
    ASSERT_TRUE(held);
    std::string body;
    char buffer[4096];
    while (body.size() < 1000) {
      Result<std::size_t> got = held->read(buffer, sizeof buffer);
      ASSERT_TRUE(got.ok()) << got.status().message();
      ASSERT_GT(*got, 0u);
      body.append(buffer, *got);
    }
    client_->closeIdleConnections();
    ASSERT_TRUE(fakes_->release().ok());
    body += readAll(*held);
    EXPECT_EQ(body, fakes::patternBytes(0, 100000));
  }

  ProxyEnvironment environment_{"", ""};
  std::optional<FakeServices> fakes_;
  std::shared_ptr<HttpsClient> client_ = newHttpsClient({});
};

TEST_F(PoolTest, CloseIdleConnectionsLeavesACallInFlightAlone) {
  callAroundCloseIdleConnections();
  std::optional<Recording> recording = recordingOf(*fakes_);
  ASSERT_TRUE(recording);
  ASSERT_EQ(recording->requests.size(), 3u);
  EXPECT_EQ(recording->requests[1].connection,
            recording->requests[0].connection);
  EXPECT_TRUE(recording->requests[2].complete);
}

TEST_F(PoolTest, TheCallAfterCloseIdleConnectionsOpensAConnectionOfItsOwn) {
  if (runningUnderWine()) {
    GTEST_SKIP() << "Wine pools WinHTTP connections per process, not per "
                    "session, so closing the session keeps them open";
  }
  callAroundCloseIdleConnections();
  std::unique_ptr<HttpsReply> after = call("/a");
  ASSERT_TRUE(after);
  EXPECT_EQ(readAll(*after), "small");
  after.reset();

  std::optional<Recording> recording = recordingOf(*fakes_);
  ASSERT_TRUE(recording);
  ASSERT_EQ(recording->requests.size(), 4u);
  for (std::size_t earlier = 0; earlier < 3; ++earlier) {
    EXPECT_NE(recording->requests[3].connection,
              recording->requests[earlier].connection);
  }
}

}  // namespace
}  // namespace upstream
