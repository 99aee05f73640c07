// Which online calls are admitted, as the gate hands them to the relay.
#include "relay/online.h"

#include <gtest/gtest.h>

#include "relay/routes.h"
#include "relay/settings.h"
#include "relay/test_support.h"

namespace relay {
namespace {

using http::testing::Response;
using testing::HeaderLines;

// Since the client answers 200 to whatever reaches it, a 200 means a call was admitted and
// relayed, and `client_->requests()` shows how many got that far.
class OnlineTest : public testing::RelayFixture {
 protected:
  void SetUp() override {
    RelayFixture::SetUp();
    client_->answer({200, {}, {"{}"}, std::nullopt});
  }

  // The body is 19 bytes with its newline, hence the fixed length.
  static void expectNotFound(const Response& r) {
    EXPECT_EQ(r.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(headersWithoutDate(r),
              commonAnd({{"Content-Type", "text/plain; charset=utf-8"},
                         {"Content-Length", "19"}}));
    EXPECT_EQ(r.body, "404 page not found\n");
  }

  // With the page's own fetch headers; a POST carries a small body.
  Response call(const std::string& method, const std::string& target,
                const std::string& extra = "") {
    // `extra` follows the page's own headers. Where the first of a repeated header counts, it
    // cannot override one of them, so tests of the headers themselves use send() directly.
    return send(method, target, scriptFetch() + extra,
                method == "POST" ? "{}" : "");
  }
};

TEST_F(OnlineTest, PathsOutsideTheTableAreNotFound) {
  // Near misses of real routes: other letter case, a trailing or doubled slash, an encoded space,
  // a name cut short or extended. "/api/coop" is among them because that route is plain "/coop".
  // The path must match exactly and is not tidied up first.
  const std::string paths[] = {
      "/api/ME",          "/api/me/",  "/api/",        "/api/scores",
      "/api/coop",        "/api/me/x", "/api//me",     "/api/me%20",
      "/api/boards",      "/api/boar", "/api/me.json", "/api/Me",
      "/api/coop-board/",
  };
  for (const std::string& path : paths) {
    // Both methods, so that a 404 cannot be due to the method.
    for (const std::string_view method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      expectNotFound(call(std::string(method), path));
    }
  }
  // Not found comes before any admission check.
  expectNotFound(send("DELETE", "/api/ME", ""));
  EXPECT_TRUE(client_->requests().empty());
}

TEST_F(OnlineTest, EveryRouteAdmitsOnlyItsOwnMethod) {
  // Counts the calls relayed so far and is compared with the client's record before and after each
  // admitted call.
  int admitted = 0;
  for (const onlineRoute& route : onlineRoutes()) {
    const std::string path(route.path);
    const std::string other = route.method == "GET" ? "POST" : "GET";
    // Method names are case-sensitive, so "get" is refused on a GET route.
    const std::string lower = route.method == "GET" ? "get" : "post";
    for (const std::string& method :
         {other, lower, std::string("HEAD"), std::string("OPTIONS"),
          std::string("PUT"), std::string("DELETE"), std::string("PATCH")}) {
      SCOPED_TRACE(method + " " + path);
      // The flag tells the check that this reply answers a HEAD request, which carries no body.
      expectRefused(call(method, path), method == "HEAD");
    }
    // The count still stands at the earlier routes' calls, so none of the refused methods reached
    // the service.
    EXPECT_EQ(client_->requests().size(), static_cast<std::size_t>(admitted));

    SCOPED_TRACE(std::string(route.method) + " " + path);
    Response r = call(std::string(route.method), path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(client_->requests().size(), static_cast<std::size_t>(++admitted));
  }
  // Guards against a table that is empty or has lost a route, for which the loop above would pass
  // without complaint.
  EXPECT_EQ(admitted, 13);
  // The query is not part of the path.
  EXPECT_EQ(call("GET", "/api/me?x=1").status, 200);
  EXPECT_EQ(call("POST", "/coop?x=1").status, 200);
}

TEST_F(OnlineTest, RefusesAnythingButThePagesOwnScriptFetch) {
  const std::string site = "Sec-Fetch-Site: same-origin\r\n";
  const std::string dest = "Sec-Fetch-Dest: empty\r\n";
  const std::string origin = "Origin: http://" + host() + "\r\n";
  const std::string port = host().substr(host().find(':') + 1);
  struct Case {
    std::string name, method, path, headers;
    bool admitted;
  };
  const Case cases[] = {
      {"POST as the page sends it", "POST", "/api/submit", site + dest + origin,
       true},
      {"GET without Origin", "GET", "/api/board", site + dest, true},
      {"GET with a foreign Origin", "GET", "/api/board",
       site + dest + "Origin: https://evil.example\r\n", true},
      {"GET with Origin null", "GET", "/api/me",
       site + dest + "Origin: null\r\n", true},
      {"names in other letter case", "POST", "/api/submit",
       "sec-fetch-site: same-origin\r\nSEC-FETCH-DEST: empty\r\norigin: "
       "http://" +
           host() + "\r\n",
       true},
      {"first Sec-Fetch-Site counts", "GET", "/api/me",
       site + "Sec-Fetch-Site: none\r\n" + dest, true},

      {"Sec-Fetch-Site missing", "GET", "/api/me", dest, false},
      {"Sec-Fetch-Site same-site", "GET", "/api/me",
       "Sec-Fetch-Site: same-site\r\n" + dest, false},
      {"Sec-Fetch-Site none", "GET", "/api/me",
       "Sec-Fetch-Site: none\r\n" + dest, false},
      {"Sec-Fetch-Site in capitals", "GET", "/api/me",
       "Sec-Fetch-Site: Same-Origin\r\n" + dest, false},
      {"Sec-Fetch-Site empty", "GET", "/api/me", "Sec-Fetch-Site:\r\n" + dest,
       false},
      {"second Sec-Fetch-Site does not count", "GET", "/api/me",
       "Sec-Fetch-Site: none\r\n" + site + dest, false},
      {"a navigation", "GET", "/api/me", site + "Sec-Fetch-Dest: document\r\n",
       false},
      {"Sec-Fetch-Dest missing", "GET", "/api/me", site, false},
      {"Sec-Fetch-Dest iframe", "POST", "/api/play",
       site + "Sec-Fetch-Dest: iframe\r\n" + origin, false},
      {"Sec-Fetch-Dest in capitals", "GET", "/api/me",
       site + "Sec-Fetch-Dest: Empty\r\n", false},

      {"POST without Origin", "POST", "/api/submit", site + dest, false},
      {"POST from localhost", "POST", "/api/submit",
       site + dest + "Origin: http://localhost:" + port + "\r\n", false},
      {"POST over https", "POST", "/api/submit",
       site + dest + "Origin: https://" + host() + "\r\n", false},
      {"POST with Origin null", "POST", "/coop",
       site + dest + "Origin: null\r\n", false},
      {"POST with a trailing slash", "POST", "/api/submit",
       site + dest + "Origin: http://" + host() + "/\r\n", false},
      {"POST without the port", "POST", "/api/submit",
       site + dest + "Origin: http://127.0.0.1\r\n", false},
      {"POST from another port", "POST", "/api/submit",
       site + dest + "Origin: http://127.0.0.1:" + port + "0\r\n", false},
      {"POST from a name that ends in ours", "POST", "/api/submit",
       site + dest + "Origin: http://evil." + host() + "\r\n", false},
      {"POST with our origin inside another", "POST", "/api/submit",
       site + dest + "Origin: http://" + host() + ".evil.example\r\n", false},
      {"POST with the scheme in capitals", "POST", "/api/submit",
       site + dest + "Origin: HTTP://" + host() + "\r\n", false},
      {"POST with the public origin", "POST", "/api/submit",
       site + dest + "Origin: " + std::string(siteOrigin) + "\r\n", false},
      {"second Origin does not count", "POST", "/api/submit",
       site + dest + "Origin: null\r\n" + origin, false},
  };
  std::size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses send() and not call(), whose standard headers would come first and hide the ones under
    // test.
    Response r =
        send(c.method, c.path, c.headers, c.method == "POST" ? "{}" : "");
    if (c.admitted) {
      EXPECT_EQ(r.status, 200);
      ++calls;
    } else {
      expectRefused(r);
    }
    // Checked after every case, so a refused call that was relayed all the same is caught at its
    // own row.
    EXPECT_EQ(client_->requests().size(), calls);
  }
}

class OfflineTest : public OnlineTest {
 protected:
  // Starts the server itself and skips the inherited SetUp. No answer is scripted, because no call
  // should reach the client.
  void SetUp() override { startServer(/*offline=*/true); }
};

TEST_F(OfflineTest, AdmittedCallsAreUnavailableAndNothingLeaves) {
  for (const onlineRoute& route : onlineRoutes()) {
    SCOPED_TRACE(route.path);
    // The query would be relayed online; here it must change nothing.
    expectUnavailable(
        call(std::string(route.method), std::string(route.path) + "?page=1"));
  }
  // Before the body or the query is looked at: no 413, however large.
  platform::Socket s = connect();
  // Announces a body far over the limit and never sends it. The reply must come from the headers
  // alone, and online the same request would get a 413.
  ASSERT_TRUE(s.sendAll("POST /api/submit HTTP/1.1\r\nHost: " + host() +
                        "\r\n" + scriptFetch() +
                        "Content-Length: 1000000\r\n\r\n")
                  .ok());
  // The announced rest is too long to drain, so the server closes the connection.
  expectUnavailable(http::testing::readResponse(s), /*closes=*/true);

  // Refusals stay what they were.
  expectRefused(call("HEAD", "/api/me"), /*head=*/true);
  // A POST without Origin: admission is decided before the missing client is noticed, so this
  // stays a 403 offline.
  expectRefused(send("POST", "/api/submit",
                     "Sec-Fetch-Site: same-origin\r\n"
                     "Sec-Fetch-Dest: empty\r\n",
                     "{}"));
  expectNotFound(call("GET", "/api/scores"));
  EXPECT_TRUE(client_->requests().empty());
}

}  // namespace
}  // namespace relay
