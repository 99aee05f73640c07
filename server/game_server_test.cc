/*
 * Checks which requests the local server's gate refuses and which it lets through, judged by the
 * replies they get. The gate tests build a request, hand it to the fixture's GameServer and
 * examine the recorded reply. The common headers tell the two outcomes apart: a refusal lacks
 * them, while an admitted request carries them even when it ends in 403, 404 or 405. The last test
 * leaves the gate aside and checks close with and without a client.
 */
#include "server/game_server.h"

#include <gtest/gtest.h>

#include "http/testing/testing.h"

namespace server {
namespace {

using http::testing::Response;

constexpr std::string_view kCommonHeaders[][2] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

// The gate needs no socket: requests are built and replies recorded as
// the server would parse and frame them.
class GateTest : public ::testing::Test {
 protected:
  GateTest() {
    gate_->host = "127.0.0.1:47213";
    // The root names no real folder, so an admitted GET of a file ends in 404. The client stays
    // empty, so relay paths are answered as offline.
    gate_->root = "/nonexistent-game-root";
  }

  // Without a host the gate's own is sent, so such a case can only fail on another trait. The
  // extra headers are whole lines, each ended by CRLF, which lets a case repeat a name in a chosen
  // order.
  Response send(const std::string& method, const std::string& target,
                const std::string& extraHeaders = "",
                const std::optional<std::string>& host = std::nullopt) {
    http::testing::RequestBuilder request(method, target);
    request.header("Host", host.value_or(gate_->host)).rawHeaders(extraHeaders);
    return http::testing::serve(*gate_, request.build());
  }

  static void expectCommonHeaders(const Response& r, bool present) {
    for (const auto& [name, value] : kCommonHeaders) {
      SCOPED_TRACE(name);
      if (present) {
        EXPECT_EQ(r.header(name), std::string(value));
      } else {
        EXPECT_FALSE(r.header(name).has_value());
      }
    }
  }

  // gtest builds a new fixture for each test, so changes to this server do not carry over.
  std::shared_ptr<GameServer> gate_ = std::make_shared<GameServer>();
};

TEST_F(GateTest, RefusalsAreBare403sWithoutCommonHeaders) {
  const std::string port = gate_->host.substr(gate_->host.find(':') + 1);
  struct Case {
    std::string_view name;
    std::string method, target, headers;
    std::optional<std::string> host;
  };
  // "/%61pi/me" decodes to "/api/me" but is refused for its spelling. Of two Sec-Fetch-Site lines
  // the first decides, as the reversed order in the next test confirms.
  const Case cases[] = {
      {"localhost", "GET", "/", "", "localhost:" + port},
      {"no port", "GET", "/", "", "127.0.0.1"},
      {"longer port", "GET", "/", "", "127.0.0.1:" + port + "0"},
      {"absolute form", "GET", "http://" + gate_->host + "/", "", std::nullopt},
      {"not canonical: %41", "GET", "/%41", "", std::nullopt},
      {"lower-case hex", "GET", "/caf%c3%a9", "", std::nullopt},
      {"bang", "GET", "/a!b", "", std::nullopt},
      {"parens", "GET", "/a(1).png", "", std::nullopt},
      {"escaped api", "POST", "/%61pi/me", "", std::nullopt},
      {"cross-site", "GET", "/", "Sec-Fetch-Site: cross-site\r\n",
       std::nullopt},
      {"cross-site first of two", "GET", "/",
       "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Site: same-origin\r\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = send(c.method, c.target, c.headers, c.host);
    EXPECT_EQ(r.statusLine, "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_TRUE(r.header("Date").has_value());
    EXPECT_FALSE(r.header("Content-Type").has_value());
    EXPECT_EQ(r.body, "");
    expectCommonHeaders(r, false);
  }
  // HTTP/1.0 without a Host has an empty host value, which is not ours.
  http::testing::RequestBuilder old("GET", "/");
  // Version 10 means HTTP/1.0. From 1.1 on, the HTTP server answers a missing Host with its own
  // 400, before the handler runs.
  EXPECT_EQ(http::testing::serve(*gate_, old.version(10).build()).status, 403);
}

TEST_F(GateTest, AdmittedRequestsGetTheCommonHeaders) {
  struct Case {
    std::string_view name;
    std::string method, target, headers;
    int status;
  };
  // The relay's paths match exactly and by letter case: "/api/" as a prefix, "/coop" as a whole
  // with the query ignored. Their 403 differs from the gate's by the common headers.
  const Case cases[] = {
      {"static path", "GET", "/", "", 404},
      {"escaped space passes", "GET", "/a%20b", "", 404},
      {"escaped UTF-8 passes", "GET", "/caf%C3%A9", "", 404},
      {"CROSS-SITE is another value", "GET", "/",
       "Sec-Fetch-Site: CROSS-SITE\r\n", 404},
      {"same-origin first", "GET", "/",
       "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n", 404},
      {"POST of a file", "POST", "/index.html", "", 405},
      {"lower-case get", "get", "/", "", 405},
      {"OPTIONS of a path", "OPTIONS", "/", "", 405},
      {"CONNECT of our authority", "CONNECT", gate_->host, "", 405},
      // The relay decides these, whatever the method: never the 405 of
      // the static files.
      {"DELETE under /api/", "DELETE", "/api/anything", "", 404},
      {"PUT of /coop", "PUT", "/coop", "", 403},
      {"/coop with a query", "POST", "/coop?x=1", "", 403},
      {"/api without slash is static", "POST", "/api", "", 405},
      {"/coop/ is static", "POST", "/coop/", "", 405},
      {"/API/me is static", "POST", "/API/me", "", 405},
      {"/coop2 is static", "POST", "/coop2", "", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = send(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    expectCommonHeaders(r, true);
    // Counting catches a second Cache-Control line, which comparing a single value could miss.
    EXPECT_EQ(r.count("Cache-Control"), 1u);
    if (c.status == 405) {
      EXPECT_EQ(r.statusLine, "HTTP/1.1 405 Method Not Allowed");
      EXPECT_FALSE(r.header("Allow").has_value());
      EXPECT_FALSE(r.header("Content-Type").has_value());
      EXPECT_EQ(r.header("Content-Length"), "0");
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(GateTest, NotFoundReplyByteForByte) {
  Response r = send("GET", "/missing.js");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(r.body, "404 page not found\n");
  // The text has 18 characters and a line feed, hence 19.
  EXPECT_EQ(r.header("Content-Length"), "19");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(r.header("Date").has_value());
  expectCommonHeaders(r, true);
  EXPECT_EQ(r.headers.size(), 7u);  // the four, Content-Type, Date, length

  Response head = send("HEAD", "/missing.js");
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.header("Content-Length"), "19");
  EXPECT_EQ(head.body, "");
  // The raw reply must end with the blank line that closes the header, so no body byte follows it.
  EXPECT_EQ(head.raw.substr(head.raw.size() - 4), "\r\n\r\n");
}

TEST(GameServerClose, ClosesTheClientsIdleConnections) {
  struct CountingClient final : upstream::HttpsClient {
    int closed = 0;
    platform::Result<std::unique_ptr<upstream::HttpsReply>> send(
        upstream::HttpsRequest&) override {
      return platform::Status(platform::Code::kOther, "not used");
    }
    void closeIdleConnections() override { ++closed; }
  };
  // The test keeps its own typed pointer, since the counter cannot be reached through the server's
  // HttpsClient pointer.
  auto client = std::make_shared<CountingClient>();
  GameServer online;
  online.client = client;
  online.close();
  EXPECT_EQ(client->closed, 1);
  GameServer offline;
  offline.close();  // nothing to close, and no crash
}

}  // namespace
}  // namespace server
