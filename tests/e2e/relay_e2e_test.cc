// End-to-end tests of the online relay in the built launcher: the test
// holds the fake shell open and plays the browser against the launcher's
// port, while the launcher calls the remote services under their real
// names through the CONNECT proxy of a fake services session (HTTPS_PROXY),
// and trusts the fakes' authority only the way the system's own store is
// read (see whyTestAuthorityCannotBeTrusted).
//
// Cases that meet a documented gap of Wine's are skipped there, each with
// the gap's name; they still run natively.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http/testing/testing.h"
#include "platform/fs.h"
#include "platform/socket.h"
#include "platform/test_env.h"
#include "relay/capped_reader.h"
#include "relay/settings.h"
#include "tests/e2e/launcher_fixture.h"
#include "tests/e2e/launcher_process.h"
#include "tests/fakes/fake_services.h"

namespace e2e {
namespace {

using fakes::FakeServices;
using fakes::RecordedRequest;
using fakes::Recording;
using http::testing::Response;
using platform::Status;

constexpr char kTunnelReuse[] =
    "Wine 8 gap: WinHTTP pools connections for the whole process, by the "
    "proxy's address for a tunnel, so a call to one service rides in the "
    "tunnel opened for the other";
constexpr char kBrokenChunkedUpload[] =
    "Wine 8 gap: the relay streams a POST body as a chunked upload, and "
    "WinHTTP then adds Content-Length: 0 and deadlocks";

// Longer than the launcher's own 14 s limit on an upstream call, so a
// stalled call shows as the launcher's answer, not as this test's.
constexpr std::chrono::seconds kReplyTimeout{40};

const std::string kUnavailable = R"({"error":"unavailable"})";

// The launcher's stop gives requests this long once the shell has gone;
// what follows, down to the end of the process as the system counts it,
// is short (with every processor of two busy, at most 0.55 s under Wine
// and 0.1 s natively in 40 runs each).
constexpr std::chrono::seconds kStopDeadline{2};
constexpr std::chrono::milliseconds kWayOut{1500};

// What Chromium 120 on Windows sends with a page's fetch(), besides Host,
// Origin, Cookie and the body's headers (and no Referer: the game's pages
// are served with "Referrer-Policy: no-referrer"). None of it may reach a
// service.
const std::vector<std::pair<std::string, std::string>> kBrowserHeaders = {
    {"Connection", "keep-alive"},
    {"sec-ch-ua-platform", "\"Windows\""},
    {"User-Agent",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
     "like Gecko) Chrome/120.0.0.0 Safari/537.36"},
    {"sec-ch-ua", "\"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"24\""},
    {"sec-ch-ua-mobile", "?0"},
    {"Accept", "*/*"},
    {"Sec-Fetch-Site", "same-origin"},
    {"Sec-Fetch-Mode", "cors"},
    {"Accept-Encoding", "gzip, deflate, br, zstd"},
    {"Accept-Language", "en-GB,en;q=0.9"},
};

bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::vector<std::string> valuesOf(
    const std::vector<std::pair<std::string, std::string>>& headers,
    std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) out.push_back(v);
  }
  return out;
}

std::string hostOf(std::string_view base) {
  base.remove_prefix(std::string_view("https://").size());
  return std::string(base);
}

const std::string kScoresHost = hostOf(relay::scoresBase);
const std::string kCoopHost = hostOf(relay::coopBase);

// The request target without scheme and host: inside a proxy tunnel
// Wine's WinHTTP writes the absolute form.
std::string originForm(std::string_view target) {
  if (target.starts_with("https://")) {
    const std::size_t path =
        target.find('/', std::string_view("https://").size());
    target = path == std::string_view::npos ? "/" : target.substr(path);
  }
  return std::string(target);
}

// A summary of what the fakes saw, for failure messages: a launcher that
// does not trust the test authority shows as TLS failures here.
std::string describe(const Recording& recording) {
  std::ostringstream out;
  out << "fakes saw " << recording.connectTargets.size() << " CONNECT(s), "
      << recording.connections.size() << " TLS connection(s), "
      << recording.requests.size() << " request(s)";
  for (const std::string& failure : recording.tlsFailures) {
    out << "\n  " << failure;
  }
  for (const std::string& request : recording.proxyRequests) {
    out << "\n  " << request;
  }
  return out.str();
}

// One call of the game's page, as the browser makes it.
struct BrowserCall {
  std::string method = "GET";
  std::string target;
  std::optional<std::string> body;  // POST only; none is Content-Length: 0
  std::string cookie;               // the Cookie header; empty sends none
  std::string dest = "empty";       // Sec-Fetch-Dest
};

// What a call that reaches a service must look like there.
struct Upstream {
  std::string host;
  std::string target;
  std::vector<std::string> cookie;  // the Cookie header lines
  std::string body;
};

#define REQUIRE_TRUSTED_TEST_AUTHORITY()                       \
  do {                                                         \
    const std::string why = whyTestAuthorityCannotBeTrusted(); \
    if (!why.empty()) GTEST_SKIP() << why;                     \
  } while (false)

class RelayE2E : public LauncherE2E {
 protected:
  enum class Roots { kSystemAndTestAuthority, kSystemOnly };

  void TearDown() override {
    // The shell ends when the test hangs up, and the launcher after it;
    // one still running at the end of a failed test is killed.
    hold_.release();
    held_.process.reset();
    LauncherE2E::TearDown();
  }

  // Opens a session of the fakes answering by `script`.
  std::unique_ptr<FakeServices> openFakes(std::string_view script) {
    platform::Result<FakeServices> opened = FakeServices::open(script);
    EXPECT_TRUE(opened.ok()) << opened.status().message();
    if (!opened.ok()) return nullptr;
    return std::make_unique<FakeServices>(std::move(opened).value());
  }

  // Starts the launcher with `args`, every upstream call of it going
  // through the proxy of `fake`, and waits until its shell runs. With the
  // test authority among its roots, REQUIRE_TRUSTED_TEST_AUTHORITY first.
  void startRelaying(const FakeServices& fake,
                     const std::vector<std::string>& args,
                     Roots roots = Roots::kSystemAndTestAuthority) {
    std::string bundle;
    if (roots == Roots::kSystemAndTestAuthority) {
      platform::Result<std::string> state = fakes::stateDirectory();
      ASSERT_TRUE(state.ok()) << state.status().message();
      bundle = platform::joinPath(*state, "bundle-with-test-ca.pem");
      ASSERT_TRUE(platform::exists(bundle).ok()) << bundle;
    }

    const Install install = makeInstall("install");
    const std::string appData = makeDir("appdata");
    Environment env = environment(appData, pathIn("record"));
    // Whatever proxy settings this machine has, only the fakes' proxy counts.
    for (const char* name :
         {"https_proxy", "NO_PROXY", "no_proxy", "http_proxy", "HTTP_PROXY",
          "ALL_PROXY", "all_proxy"}) {
      unsetVariable(env, name);
    }
    setVariable(env, "HTTPS_PROXY", fake.proxyUrl());

    held_ = startHeld(install, args, env, hold_, pathIn("record"), bundle);
    ASSERT_NE(held_.port, 0);
  }

  // Hangs up on the shell; the launcher must then end as after any game.
  void stop() {
    hold_.release();
    const Outcome end = held_.process->wait(held_.deadline);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.exitCode, 0u);
    EXPECT_EQ(end.message, std::nullopt);
  }

  Response call(const BrowserCall& c) {
    const std::string host = "127.0.0.1:" + std::to_string(held_.port);
    std::string request = c.method + " " + c.target + " HTTP/1.1\r\n";
    request += "Host: " + host + "\r\n";
    if (c.method == "POST") {
      request +=
          "Content-Length: " + std::to_string(c.body ? c.body->size() : 0) +
          "\r\n";
      // fetch()'s own type for a string body: the relay writes its own.
      if (c.body) request += "Content-Type: text/plain;charset=UTF-8\r\n";
      request += "Origin: http://" + host + "\r\n";
    }
    for (const auto& [name, value] : kBrowserHeaders) {
      request += name + ": " + value + "\r\n";
    }
    request += "Sec-Fetch-Dest: " + c.dest + "\r\n";
    if (!c.cookie.empty()) request += "Cookie: " + c.cookie + "\r\n";
    request += "\r\n";
    if (c.body) request += *c.body;

    platform::Result<platform::Socket> socket =
        platform::connectLoopback(held_.port);
    EXPECT_TRUE(socket.ok()) << socket.status().message();
    if (!socket.ok()) return {};
    EXPECT_TRUE(socket->sendAll(request).ok());
    return http::testing::readResponse(*socket, false, kReplyTimeout);
  }

  ShellHold hold_;
  HeldLauncher held_;
};

Recording recordingOf(const FakeServices& fake) {
  platform::Result<Recording> recording = fake.recording();
  EXPECT_TRUE(recording.ok()) << recording.status().message();
  return recording.ok() ? *recording : Recording{};
}

bool isServiceHost(std::string_view name) {
  return name == kScoresHost || name == kCoopHost;
}

// The name the client asked the TLS connection of `request` for.
std::string serverNameOf(const Recording& recording,
                         const RecordedRequest& request) {
  for (const fakes::RecordedConnection& c : recording.connections) {
    if (c.id == request.connection) return c.serverName;
  }
  return "(no such connection)";
}

// The call as the service received it: in a tunnel of the proxy to a
// service's host, with the launcher's own headers and, of the browser's,
// nothing. (Which tunnel: EachServiceIsCalledInATunnelToItsOwnHost.)
void expectUpstream(const Recording& recording, const RecordedRequest& got,
                    const BrowserCall& call, const Upstream& want) {
  EXPECT_EQ(got.method, call.method);
  EXPECT_EQ(originForm(got.target), want.target);
  EXPECT_EQ(got.values("Host"), std::vector<std::string>{want.host});
  EXPECT_FALSE(recording.connectTargets.empty());
  for (const std::string& target : recording.connectTargets) {
    EXPECT_TRUE(target == kScoresHost + ":443" || target == kCoopHost + ":443")
        << target;
  }
  EXPECT_TRUE(isServiceHost(serverNameOf(recording, got)))
      << serverNameOf(recording, got);

  EXPECT_EQ(got.values("Origin"),
            std::vector<std::string>{std::string(relay::siteOrigin)});
  EXPECT_EQ(got.values("Content-Type"),
            call.method == "POST" ? std::vector<std::string>{"application/json"}
                                  : std::vector<std::string>{});
  EXPECT_EQ(got.values("Cookie"), want.cookie);
  EXPECT_TRUE(got.complete);
  EXPECT_EQ(got.body, want.body);
  if (call.method == "POST" && !call.body) {
    EXPECT_EQ(got.values("Content-Length"), std::vector<std::string>{"0"});
  }

  for (const auto& [name, value] : kBrowserHeaders) {
    SCOPED_TRACE(name);
    // Framing and connection handling are each side's own.
    if (sameName(name, "Connection")) continue;
    const std::vector<std::string> sent = got.values(name);
    if (sameName(name, "User-Agent") || sameName(name, "Accept-Encoding")) {
      // The client has its own, and decodes what it asked for.
      EXPECT_EQ(std::find(sent.begin(), sent.end(), value), sent.end());
    } else {
      EXPECT_EQ(sent, std::vector<std::string>{});
    }
  }
  EXPECT_EQ(got.values("Sec-Fetch-Dest"), std::vector<std::string>{});
}

// The reply as the browser got it: the service's status and body under
// the local server's headers, with none of the service's own.
void expectRelayedReply(const Response& reply, int status,
                        const std::string& body) {
  EXPECT_EQ(reply.status, status);
  EXPECT_TRUE(reply.body == body)
      << reply.body.size() << " bytes: " << reply.body.substr(0, 200);
  EXPECT_EQ(valuesOf(reply.headers, "Content-Type"),
            std::vector<std::string>{"application/json"});
  EXPECT_EQ(valuesOf(reply.headers, "Cache-Control"),
            std::vector<std::string>{"no-store"});
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  for (const char* serviceOwn : {"X-Service", "Retry-After"}) {
    EXPECT_EQ(reply.count(serviceOwn), 0u) << serviceOwn;
  }
}

TEST_F(RelayE2E, AdmittedCallsReachTheirServiceAndTheReplyComesBack) {
  REQUIRE_TRUSTED_TEST_AUTHORITY();
  const std::string longBody = fakes::patternBytes(0, 200000);
  const std::unique_ptr<FakeServices> fake = openFakes(R"({"routes": {
      "/api/board": {"status": 200, "headers": [["X-Service", "scores"],
          ["Cache-Control", "public, max-age=60"],
          ["Content-Type", "text/plain"]],
          "body": "{\"page\":2,\"rows\":[]}"},
      "/api/coop-board": {"status": 200, "bodyBytes": 200000,
          "chunked": true, "headers": [["X-Service", "scores"]]},
      "/api/start": {"status": 429, "headers": [["Retry-After", "30"]],
          "body": "{\"error\":\"slow down\"}"},
      "/coop": {"status": 500, "headers": [["X-Service", "coop"]],
          "body": "<html>co-op is down</html>"}}})");
  ASSERT_NE(fake, nullptr);
  ASSERT_NO_FATAL_FAILURE(startRelaying(*fake, {}));

  struct Case {
    const char* name;
    BrowserCall call;
    std::optional<Upstream> upstream;  // nullopt: refused on the machine
    int status;
    std::string body;
  };
  // Other cookies of the browser's never leave the machine.
  const std::string cookie = "theme=dark; lang=en";
  const Case cases[] = {
      {"GET with a query",
       {"GET", "/api/board?page=2&x=1", std::nullopt, cookie},
       Upstream{kScoresHost, "/api/board?page=2", {}, ""},
       200,
       R"({"page":2,"rows":[]})"},
      {"GET of a long reply",
       {"GET", "/api/coop-board?x=1&solo", std::nullopt, cookie},
       Upstream{kScoresHost, "/api/coop-board?solo=", {}, ""},
       200,
       longBody},
      {"POST without a body, answered 429",
       {"POST", "/api/start", std::nullopt, cookie},
       Upstream{kScoresHost, "/api/start", {}, ""},
       429,
       R"({"error":"slow down"})"},
      {"co-op call, answered 500 in HTML",
       {"POST", "/coop", std::nullopt, cookie},
       Upstream{kCoopHost, "/coop", {}, ""},
       500,
       "<html>co-op is down</html>"},
      {"navigation to an online route",
       {"GET", "/api/board?page=2", std::nullopt, cookie, "document"},
       std::nullopt,
       403,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = recordingOf(*fake).requests.size();
    const Response reply = call(c.call);
    const Recording recording = recordingOf(*fake);
    if (!c.upstream) {
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(recording.requests.size(), before);
      continue;
    }
    ASSERT_EQ(recording.requests.size(), before + 1)
        << "reply " << reply.statusLine << " " << reply.body << "\n"
        << describe(recording);
    expectUpstream(recording, recording.requests.back(), c.call, *c.upstream);
    expectRelayedReply(reply, c.status, c.body);
    EXPECT_EQ(reply.count("Set-Cookie"), 0u);
  }
  stop();
}

// Each service under its own name, never the other's: the proxy is asked
// for a tunnel to it, and TLS inside names it too.
TEST_F(RelayE2E, EachServiceIsCalledInATunnelToItsOwnHost) {
  if (platform::runningUnderWine()) GTEST_SKIP() << kTunnelReuse;
  REQUIRE_TRUSTED_TEST_AUTHORITY();
  const std::unique_ptr<FakeServices> fake =
      openFakes(R"({"default": {"status": 200, "body": "{}"}})");
  ASSERT_NE(fake, nullptr);
  ASSERT_NO_FATAL_FAILURE(startRelaying(*fake, {}));

  struct Case {
    BrowserCall call;
    std::string host;
  };
  // Back and forth, so that neither service's connection serves the other.
  const Case cases[] = {
      {{"GET", "/api/board", std::nullopt, ""}, kScoresHost},
      {{"POST", "/coop", std::nullopt, ""}, kCoopHost},
      {{"POST", "/api/play", std::nullopt, ""}, kScoresHost},
      {{"POST", "/coop", std::nullopt, ""}, kCoopHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.method + " " + c.call.target);
    const std::size_t before = recordingOf(*fake).requests.size();
    const Response reply = call(c.call);
    EXPECT_EQ(reply.status, 200);
    const Recording recording = recordingOf(*fake);
    ASSERT_EQ(recording.requests.size(), before + 1)
        << "reply " << reply.statusLine << " " << reply.body << "\n"
        << describe(recording);
    const RecordedRequest& got = recording.requests.back();
    EXPECT_EQ(got.values("Host"), std::vector<std::string>{c.host});
    EXPECT_EQ(serverNameOf(recording, got), c.host);
  }
  const Recording recording = recordingOf(*fake);
  for (const std::string& host : {kScoresHost, kCoopHost}) {
    EXPECT_EQ(std::count(recording.connectTargets.begin(),
                         recording.connectTargets.end(), host + ":443"),
              1)
        << "the calls to " << host << " share one tunnel\n"
        << describe(recording);
  }
  stop();
}

TEST_F(RelayE2E, PostBodyGoesUpWhole) {
  if (platform::runningUnderWine()) GTEST_SKIP() << kBrokenChunkedUpload;
  REQUIRE_TRUSTED_TEST_AUTHORITY();
  const std::unique_ptr<FakeServices> fake = openFakes(R"({"routes": {
      "/api/submit": {"status": 201, "body": "{\"accepted\":true}"}}})");
  ASSERT_NE(fake, nullptr);
  ASSERT_NO_FATAL_FAILURE(startRelaying(*fake, {}));

  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"a small JSON body",
       "{\"score\":1234,\"name\":\"Zo\xC3\xAB \\\"Q\\\"\",\"ok\":true}"},
      // The most the relay passes on: one byte more fails the call.
      {"a body at the limit", fakes::patternBytes(7, relay::relayBodyLimit)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = recordingOf(*fake).requests.size();
    const BrowserCall browser{"POST", "/api/submit?page=1&x=2", c.body,
                              "a=1; __Host-mf_player=abc"};
    const Response reply = call(browser);
    const Recording recording = recordingOf(*fake);
    ASSERT_EQ(recording.requests.size(), before + 1)
        << "reply " << reply.statusLine << " " << reply.body << "\n"
        << describe(recording);
    expectUpstream(recording, recording.requests.back(), browser,
                   Upstream{kScoresHost,
                            "/api/submit?page=1",
                            {"__Host-mf_player=abc"},
                            c.body});
    expectRelayedReply(reply, 201, R"({"accepted":true})");
  }
  stop();
}

TEST_F(RelayE2E, PlayerCookieGoesUpAndARenewedOneComesBack) {
  REQUIRE_TRUSTED_TEST_AUTHORITY();
  // Besides the renewed player cookie, one of the service's own and a
  // player cookie for a whole domain: neither may reach the browser.
  const std::string setCookies = R"([
      ["Set-Cookie", "tracker=1; Path=/; Secure; HttpOnly"],
      ["Set-Cookie", "__Host-mf_player=new; Path=/; Secure; HttpOnly; SameSite=Lax"],
      ["Set-Cookie", "__Host-mf_player=wide; Path=/; Domain=marrowfields.example; Secure; HttpOnly"]])";
  const std::unique_ptr<FakeServices> fake =
      openFakes(R"({"default": {"status": 200, "body": "{}", "headers": )" +
                setCookies + "}}");
  ASSERT_NE(fake, nullptr);
  ASSERT_NO_FATAL_FAILURE(startRelaying(*fake, {}));

  const std::vector<std::string> renewed = {
      "__Host-mf_player=new; Path=/; HttpOnly; Secure; SameSite=Lax"};
  const std::vector<std::string> player = {"__Host-mf_player=abc"};
  struct Case {
    const char* name;
    BrowserCall call;
    Upstream upstream;
    std::vector<std::string> setCookie;  // what the browser gets
  };
  const Case cases[] = {
      {"GET among other cookies",
       {"GET", "/api/me", std::nullopt, "a=1; __Host-mf_player=abc"},
       {kScoresHost, "/api/me", player, ""},
       renewed},
      {"POST without a body",
       {"POST", "/api/play", std::nullopt, "__Host-mf_player=abc; b=2"},
       {kScoresHost, "/api/play", player, ""},
       renewed},
      {"no player cookie yet",
       {"GET", "/api/me", std::nullopt, "a=1"},
       {kScoresHost, "/api/me", {}, ""},
       renewed},
      // The co-op service is not the cookie's owner.
      {"co-op call",
       {"POST", "/coop", std::nullopt, "a=1; __Host-mf_player=abc"},
       {kCoopHost, "/coop", {}, ""},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = recordingOf(*fake).requests.size();
    const Response reply = call(c.call);
    const Recording recording = recordingOf(*fake);
    ASSERT_EQ(recording.requests.size(), before + 1)
        << "reply " << reply.statusLine << " " << reply.body << "\n"
        << describe(recording);
    expectUpstream(recording, recording.requests.back(), c.call, c.upstream);
    expectRelayedReply(reply, 200, "{}");
    EXPECT_EQ(valuesOf(reply.headers, "Set-Cookie"), c.setCookie);
  }
  stop();
}

// Replies a hostile service makes to wear the launcher down or to slip a
// second framing past it: each ends in time with a reply of the launcher's
// own framing, and the launcher goes on serving.
TEST_F(RelayE2E, HostileServiceRepliesEndInTime) {
  REQUIRE_TRUSTED_TEST_AUTHORITY();
  const std::unique_ptr<FakeServices> fake = openFakes(R"({"routes": {
      "/api/board": {"chunked": true, "body": "{\"rows\":[]}",
                     "trailerLines": -1},
      "/api/me": {"headers": [["Content-Length", "2"]],
                  "body": "{}{\"smuggled\":true}..................."},
      "/api/coop-board": {"body": "{\"season\":1}"}}})");
  ASSERT_NE(fake, nullptr);
  ASSERT_NO_FATAL_FAILURE(startRelaying(*fake, {}));

  struct Case {
    const char* name;
    const char* target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      // The head went out before the trailers came: the browser gets what
      // came of the body, as a complete reply, once they pass the bound.
      {"trailers without end", "/api/board", 200, R"({"rows":[]})"},
      {"two Content-Length values", "/api/me", 503, kUnavailable},
      {"a plain call after them", "/api/coop-board", 200, R"({"season":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = platform::Clock::now();
    const Response reply = call({"GET", c.target, std::nullopt, ""});
    EXPECT_LT(platform::Clock::now() - start, std::chrono::seconds(10));
    expectRelayedReply(reply, c.status, c.body);
  }
  stop();
}

// Offline, the launcher needs no roots of the test's: a call that slipped
// out would still show at the proxy.
TEST_F(RelayE2E, OfflineAnswersEveryCallLocallyAndConnectsNowhere) {
  const std::unique_ptr<FakeServices> fake = openFakes(R"({"default": {
      "status": 200, "body": "{}", "headers": [["Set-Cookie",
      "__Host-mf_player=new; Path=/; Secure; HttpOnly; SameSite=Lax"]]}})");
  ASSERT_NE(fake, nullptr);
  ASSERT_NO_FATAL_FAILURE(
      startRelaying(*fake, {"--offline"}, Roots::kSystemOnly));

  const BrowserCall calls[] = {
      {"GET", "/api/board?page=2&x=1", std::nullopt,
       "a=1; __Host-mf_player=abc"},
      {"POST", "/api/submit", R"({"score":1})", "__Host-mf_player=abc"},
      {"POST", "/api/play", std::nullopt, "__Host-mf_player=abc"},
      {"POST", "/coop", std::nullopt, ""},
  };
  for (const BrowserCall& c : calls) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Response reply = call(c);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, kUnavailable);
    EXPECT_EQ(reply.body.size(), 23u);
    EXPECT_EQ(valuesOf(reply.headers, "Content-Type"),
              std::vector<std::string>{"application/json"});
    EXPECT_EQ(reply.count("Set-Cookie"), 0u);
  }
  // The proxy is where any call would have gone first.
  const Recording recording = recordingOf(*fake);
  EXPECT_TRUE(recording.connectTargets.empty()) << describe(recording);
  EXPECT_TRUE(recording.proxyRequests.empty()) << describe(recording);
  EXPECT_TRUE(recording.connections.empty()) << describe(recording);
  EXPECT_TRUE(recording.tlsFailures.empty()) << describe(recording);
  EXPECT_TRUE(recording.requests.empty()) << describe(recording);
  stop();
}

// Busy loops on every processor this test may use, for as long as it
// lives: a machine that other work keeps busy.
class BusyProcessors {
 public:
  BusyProcessors() {
    for (int i = 0; i < usableProcessors(); ++i) {
      loops_.emplace_back([this] {
        while (!done_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyProcessors() {
    done_.store(true);
    for (std::thread& loop : loops_) loop.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> loops_;
};

// Calls still opening their tunnels and TLS sessions when the player
// quits: the proxy holds every CONNECT, lets them go one by one from the
// moment the stop begins, so handshakes are under way on request threads
// when the stop's two seconds end, and every processor is kept busy from
// the quit on. The launcher must still end as after any game, within the
// stop's deadline and its short way out, with no crash of a library
// tearing down under those threads.
TEST_F(RelayE2E, QuitWithCallsInTheirHandshakesEndsCleanly) {
  REQUIRE_TRUSTED_TEST_AUTHORITY();
  constexpr int kCalls = 80;
  // Spread over about three seconds: past the stop's deadline.
  const std::unique_ptr<FakeServices> fake = openFakes(R"({
      "proxy": {"holdConnect": true, "releaseGapMs": 40},
      "default": {"status": 200, "body": "{}"}})");
  ASSERT_NE(fake, nullptr);
  ASSERT_NO_FATAL_FAILURE(startRelaying(*fake, {}));

  const std::string host = "127.0.0.1:" + std::to_string(held_.port);
  const std::string request = "GET /api/board HTTP/1.1\r\nHost: " + host +
                              "\r\nSec-Fetch-Site: same-origin\r\n"
                              "Sec-Fetch-Mode: cors\r\n"
                              "Sec-Fetch-Dest: empty\r\n\r\n";
  std::vector<platform::Socket> browsers;
  for (int i = 0; i < kCalls; ++i) {
    platform::Result<platform::Socket> socket =
        platform::connectLoopback(held_.port);
    ASSERT_TRUE(socket.ok()) << socket.status().message();
    ASSERT_TRUE(socket->sendAll(request).ok());
    browsers.push_back(std::move(socket).value());
  }
  const Status held =
      fake->waitForConnects(kCalls, std::chrono::milliseconds(60000));
  ASSERT_TRUE(held.ok()) << held.message() << "\n"
                         << describe(recordingOf(*fake));

  std::optional<BusyProcessors> busy(std::in_place);
  hold_.release();
  const auto quit = platform::Clock::now();
  const auto quitTime = std::chrono::system_clock::now();
  // Its own thread waits for the end, whatever this one is doing
  // meanwhile, and the system says when it was. Far past the stop's
  // deadline: a launcher still there hangs in its exit.
  Outcome end;
  std::thread watch(
      [&] { end = held_.process->wait(quit + std::chrono::seconds(30)); });
  // The stop closes the listener first: from then on the tunnels open.
  while (platform::connectLoopback(held_.port).ok() &&
         platform::Clock::now() < quit + std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Status released = fake->release();
  watch.join();
  busy.reset();
  ASSERT_TRUE(released.ok()) << released.message();

  const auto took = end.endedAt.value_or(quitTime) - quitTime;
  std::printf("launcher ended %.2f s after the shell, %d processors busy\n",
              std::chrono::duration<double>(took).count(), usableProcessors());
  ASSERT_TRUE(end.ended) << "the launcher hung on its way out";
  ASSERT_TRUE(end.endedAt.has_value());
  EXPECT_EQ(end.exitCode, 0u);
  EXPECT_EQ(end.message, std::nullopt) << *end.message;
  // Two seconds of stop, then the releases and the exit.
  EXPECT_LT(took, kStopDeadline + kWayOut);
  // The launcher's calls were still under way at its end.
  EXPECT_LT(recordingOf(*fake).requests.size(), std::size_t{kCalls});
}

// The 14-second limit, which the launcher keeps for the whole call.
class RelayE2ESlow : public RelayE2E {};

// A proxy that refuses the tunnel with a body without end holds the call
// no longer than the limit: the browser gets `unavailable` in time.
TEST_F(RelayE2ESlow, ProxyRefusalWithAnEndlessBodyEndsAtTheCallLimit) {
  const std::unique_ptr<FakeServices> fake = openFakes(R"({
      "proxy": {"status": 407, "bodyBytes": 2000000000},
      "default": {"status": 200, "body": "{}"}})");
  ASSERT_NE(fake, nullptr);
  ASSERT_NO_FATAL_FAILURE(startRelaying(*fake, {}, Roots::kSystemOnly));
  const auto start = platform::Clock::now();
  const Response reply = call({"GET", "/api/board", std::nullopt, ""});
  const auto took = platform::Clock::now() - start;
  std::printf("refused tunnel answered after %.2f s\n",
              std::chrono::duration<double>(took).count());
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, kUnavailable);
  EXPECT_LT(took, std::chrono::seconds(14) + std::chrono::seconds(3));
  EXPECT_EQ(recordingOf(*fake).connectTargets.size(), 1u);
  stop();
}

}  // namespace
}  // namespace e2e
