// The exchange with the remote service, checked on both sides: the request
// the service gets, and the bytes the browser gets as the server frames
// them, over real loopback HTTP where the connection itself matters.
#include "relay/exchange.h"

#include <gtest/gtest.h>

#include "relay/capped_reader.h"
#include "relay/routes.h"
#include "relay/settings.h"
#include "relay/test_support.h"

namespace relay {
namespace {

using http::testing::Response;
using testing::HeaderLines;
using testing::RecordedRequest;
using testing::ScriptedReply;

// A renewal line that passes the cookie filter. When a test finds it missing from the reply, the
// route or the status must have held it back, not the cookie's own form.
const std::string kPlayerLine =
    "__Host-mf_player=fresh; Path=/; Secure; HttpOnly";

// Two ways in. fetch() only builds the request text, which a test sends over a real socket when
// keep-alive, closing or framing matters. exchangeOf() runs the same request in memory when only
// the result counts. Both play against the scripted `client_`, which records what the service
// would have got.
class ExchangeTest : public testing::RelayFixture {
 protected:
  void SetUp() override {
    RelayFixture::SetUp();
    // The fields are status, headers, body pieces and the failure that follows the pieces, where
    // nullopt means a normal end. A test that needs another answer replaces this one.
    client_->answer({200, {}, {R"({"ok":true})"}, std::nullopt});
  }

  // The page's own fetch of `target`, with more headers and a body.
  std::string fetch(const std::string& method, const std::string& target,
                    const std::string& extra = "",
                    const std::string& body = "") const {
    // `extra` goes in as raw header lines, so each must end in CRLF. For a chunked body, callers
    // leave `body` empty and append the framed chunks to the returned text.
    return request(method, target, scriptFetch() + extra, body);
  }

  // The page's own fetch, served in memory.
  Response exchangeOf(const std::string& method, const std::string& target,
                      const std::string& extra = "",
                      const std::string& body = "") {
    return send(method, target, scriptFetch() + extra, body);
  }

  // A chunked request body of `size` bytes in pieces of at most 1000.
  static std::string chunked(const std::string& body) {
    std::string out;
    // substr shortens the last piece by itself. 65537 bytes become 65 pieces of 1000 and one of
    // 537, and an empty body yields only the closing zero chunk.
    for (std::size_t at = 0; at < body.size(); at += 1000) {
      const std::string piece = body.substr(at, 1000);
      char size[16];
      // Chunk sizes are written in hexadecimal without a prefix: 1000 becomes "3e8" and 537
      // becomes "219".
      std::snprintf(size, sizeof size, "%zx", piece.size());
      out += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
  }

  // The letters 'a' to 'w' repeat with period 23, which divides none of the larger piece sizes
  // used here. A lost, doubled or swapped piece therefore shifts the pattern and fails the
  // comparison: 1000 % 23 is 11, so dropping one chunk moves every later letter.
  static std::string bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<char>('a' + i % 23);
    return out;
  }

  // Whether the connection still serves a request after a reply.
  void expectConnectionReusable(platform::Socket& s) {
    // The new body tells this reply apart from a leftover of the previous one. The script stays in
    // place afterwards, and the call is itself recorded, so tests look at onlyRequest() before
    // they come here and set their own answer again after it.
    client_->answer({200, {}, {"again"}, std::nullopt});
    // Sent on the same socket. Bytes left over from the previous body would be parsed as the start
    // of this request and spoil the status.
    Response next = http::testing::roundTrip(s, fetch("GET", "/api/me"));
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "again");
  }
};

TEST_F(ExchangeTest, SendsOnlyWhatTheServiceMaySee) {
  // Two Cookie lines each hold a player cookie, and the first, "abc", must win. The browser's
  // Content-Type must give way to the relay's own, and the other lines must vanish.
  const std::string browserHeaders =
      "Cookie: a=1; __Host-mf_player=abc\r\n"
      "Cookie: __Host-mf_player=second; b=2\r\n"
      "User-Agent: TestBrowser/1.0\r\n"
      "Accept: */*\r\n"
      "Accept-Encoding: gzip, br\r\n"
      "Accept-Language: en\r\n"
      "Authorization: Basic dXNlcjpwYXNz\r\n"
      "Content-Type: text/plain\r\n"
      "Referer: http://127.0.0.1/\r\n"
      "X-Forwarded-For: 10.0.0.1\r\n"
      "X-Requested-With: XMLHttpRequest\r\n";
  const std::string origin(siteOrigin);
  // `headers` is the complete list in the order sent, so a case also fails on a header too many.
  struct Case {
    std::string name, method, target, body;
    std::string url;
    HeaderLines headers;
    bool hasBody;
    std::string extraHeaders = "";
  };
  // The first case shows the query filter at work: "solo&page=2&x=1&page=a%20b" becomes
  // "page=2&page=a+b&solo=". The unknown x is dropped, names are sorted, the two page values keep
  // their order, the space is encoded as a plus, and a bare name gains its "=". When nothing
  // survives the filter, the URL must not end in "?". A POST without a body still gets its
  // Content-Type, because exchange() goes by the route's method there.
  const Case cases[] = {
      {"POST with a body",
       "POST",
       "/api/submit?solo&page=2&x=1&page=a%20b",
       R"({"score":42})",
       std::string(scoresBase) + "/api/submit?page=2&page=a+b&solo=",
       {{"Origin", origin},
        {"Content-Type", "application/json"},
        {"Cookie", "__Host-mf_player=abc"}},
       true},
      {"GET",
       "GET",
       "/api/board?page=2",
       "",
       std::string(scoresBase) + "/api/board?page=2",
       {{"Origin", origin}, {"Cookie", "__Host-mf_player=abc"}},
       false},
      {"no relayed parameter, no ?",
       "GET",
       "/api/board?page=1;x=2",
       "",
       std::string(scoresBase) + "/api/board",
       {{"Origin", origin}, {"Cookie", "__Host-mf_player=abc"}},
       false},
      {"other letter case, no ?",
       "GET",
       "/api/board?Page=1",
       "",
       std::string(scoresBase) + "/api/board",
       {{"Origin", origin}, {"Cookie", "__Host-mf_player=abc"}},
       false},
      {"empty query, no ?",
       "GET",
       "/api/me?",
       "",
       std::string(scoresBase) + "/api/me",
       {{"Origin", origin}, {"Cookie", "__Host-mf_player=abc"}},
       false},
      {"the co-op service",
       "POST",
       "/coop?experimental",
       "{}",
       std::string(coopBase) + "/coop?experimental=",
       {{"Origin", origin}, {"Content-Type", "application/json"}},
       true},
      {"a scores route without the cookie",
       "POST",
       "/api/presence",
       "{}",
       std::string(scoresBase) + "/api/presence",
       {{"Origin", origin}, {"Content-Type", "application/json"}},
       true},
      {"POST without a body",
       "POST",
       "/api/start",
       "",
       std::string(scoresBase) + "/api/start",
       {{"Origin", origin},
        {"Content-Type", "application/json"},
        {"Cookie", "__Host-mf_player=abc"}},
       false},
      {"POST with an empty body",
       "POST",
       "/coop",
       "",
       std::string(coopBase) + "/coop",
       {{"Origin", origin}, {"Content-Type", "application/json"}},
       false,
       "Content-Length: 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the earlier cases' records too, which onlyRequest() below depends on.
    client_->reset({200, {}, {"{}"}, std::nullopt});
    Response r =
        exchangeOf(c.method, c.target, browserHeaders + c.extraHeaders, c.body);
    EXPECT_EQ(r.status, 200);
    const RecordedRequest got = client_->onlyRequest();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.url, c.url);
    EXPECT_EQ(got.headers, c.headers);
    // Kept apart from the text comparison, since an absent body and an empty one both read as "".
    EXPECT_EQ(got.hasBody, c.hasBody);
    EXPECT_EQ(got.body, c.body);
    EXPECT_TRUE(got.bodyOutcome.ok());
  }
}

TEST_F(ExchangeTest, EachRouteReachesItsServiceWithItsCookieRule) {
  // The expected table is written out by hand instead of being read from onlineRoutes(), so a
  // changed service or cookie rule has to be changed here as well.
  struct Row {
    std::string_view path, method, base;
    bool cookie;
  };
  // The name does not decide the service: /api/coop-board belongs to scoresBase, and only /coop
  // goes to coopBase. Three scores routes, contact, feedback and presence, carry no cookie.
  const Row rows[] = {
      {"/coop", "POST", coopBase, false},
      {"/api/me", "GET", scoresBase, true},
      {"/api/play", "POST", scoresBase, true},
      {"/api/board", "GET", scoresBase, true},
      {"/api/start", "POST", scoresBase, true},
      {"/api/cancel", "POST", scoresBase, true},
      {"/api/resume", "POST", scoresBase, true},
      {"/api/submit", "POST", scoresBase, true},
      {"/api/contact", "POST", scoresBase, false},
      {"/api/suspend", "POST", scoresBase, true},
      {"/api/feedback", "POST", scoresBase, false},
      {"/api/presence", "POST", scoresBase, false},
      {"/api/coop-board", "GET", scoresBase, true},
  };
  // Catches a route added to the table without a row here, which the loop alone would not notice.
  ASSERT_EQ(onlineRoutes().size(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // The service offers a renewed cookie on every route, so a count of zero below proves that the
    // cookie rule also holds on the way back.
    client_->reset({200, {{"Set-Cookie", kPlayerLine}}, {"{}"}, std::nullopt});
    const std::string method(row.method);
    Response r = exchangeOf(method, std::string(row.path),
                            "Cookie: __Host-mf_player=abc\r\n",
                            method == "POST" ? "{}" : "");
    EXPECT_EQ(r.status, 200);
    const RecordedRequest got = client_->onlyRequest();
    EXPECT_EQ(got.method, row.method);
    EXPECT_EQ(got.url, std::string(row.base) + std::string(row.path));
    const bool sentCookie =
        std::any_of(got.headers.begin(), got.headers.end(),
                    [](const auto& h) { return h.first == "Cookie"; });
    // The browser sent the cookie each time. The same flag governs both directions: a route that
    // does not send it up must not hand one down.
    EXPECT_EQ(sentCookie, row.cookie);
    EXPECT_EQ(r.count("Set-Cookie"), row.cookie ? 1u : 0u);
  }
}

TEST_F(ExchangeTest, GetNeverForwardsABody) {
  // A real connection, because the point is also what happens to the body bytes that exchange()
  // leaves unread on it.
  platform::Socket s = connect();
  Response r = http::testing::roundTrip(
      s, fetch("GET", "/api/me", "", "a body a GET should not have"));
  EXPECT_EQ(r.status, 200);
  const RecordedRequest got = client_->onlyRequest();
  EXPECT_FALSE(got.hasBody);
  EXPECT_EQ(got.body, "");
  // The unread body was settled, not taken for the next request.
  expectConnectionReusable(s);
}

TEST_F(ExchangeTest, DeclaredLengthOverTheLimitIsRefusedUnread) {
  struct Case {
    std::string method, path;
    std::size_t length;
    int status;
  };
  // The limit is 65536 and the check is "greater than", so exactly 65536 passes and 65537 is
  // refused. The GET row is refused as well, although its body would never be forwarded, because
  // the length is checked before the method matters.
  const Case cases[] = {
      {"POST", "/api/submit", 65537, 413},
      {"GET", "/api/board", 65537, 413},
      {"POST", "/coop", 200000, 413},
      {"POST", "/api/submit", 65536, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + std::to_string(c.length));
    client_->reset({200, {}, {"{}"}, std::nullopt});
    const std::string body = bytes(c.length);
    platform::Socket s = connect();
    Response r = http::testing::roundTrip(s, fetch(c.method, c.path, "", body));
    if (c.status == 413) {
      EXPECT_EQ(r.statusLine, "HTTP/1.1 413 Request Entity Too Large");
      // A bare refusal: no Content-Type, since exchange() returns before setting one, and no
      // Connection header, since the connection stays open.
      EXPECT_EQ(headersWithoutDate(r), commonAnd({{"Content-Length", "0"}}));
      // The refusal comes before client.send(), so the service must not hear of the call.
      EXPECT_TRUE(client_->requests().empty());
    } else {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(client_->onlyRequest().body, body);
      EXPECT_FALSE(r.header("Connection").has_value());
    }
    // A short enough rest is drained and the connection goes on.
    if (c.length < 262144) expectConnectionReusable(s);
  }
}

// A chunked request declares no length, so the 413 check has nothing to compare. The limit is
// enforced by CappedReader while the body streams to the service, and going over it ends in
// `unavailable` instead of a 413.
TEST_F(ExchangeTest, ChunkedBodyIsCutAtTheLimit) {
  {
    SCOPED_TRACE("exactly the limit");
    // Filling the limit exactly must not count as overflow: the body arrives whole, its end is a
    // normal one, and the connection lives on.
    const std::string body = bytes(65536);
    platform::Socket s = connect();
    Response r = http::testing::roundTrip(
        s, fetch("POST", "/api/submit", "Transfer-Encoding: chunked\r\n") +
               chunked(body));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    const RecordedRequest got = client_->onlyRequest();
    EXPECT_TRUE(got.hasBody);
    EXPECT_EQ(got.body, body);
    EXPECT_TRUE(got.bodyOutcome.ok());
    expectConnectionReusable(s);
  }
  {
    SCOPED_TRACE("one byte more");
    // Needed because the first half left two requests on record, the upload and the reuse check.
    client_->reset({200, {}, {"{}"}, std::nullopt});
    const std::string body = bytes(65537);
    platform::Socket s = connect();
    Response r = http::testing::roundTrip(
        s, fetch("POST", "/api/submit", "Transfer-Encoding: chunked\r\n") +
               chunked(body));
    // The reader reports the overflow through ReplyTooLargeMark, which makes the server close the
    // connection instead of reading the rest.
    expectUnavailable(r, /*closes=*/true);
    const RecordedRequest got = client_->onlyRequest();
    // The service's side sees the first 65536 bytes and not the one beyond.
    EXPECT_EQ(got.body, body.substr(0, relayBodyLimit));
    // The cut shows up as a read error and not as an ordinary end of body, so the shortened body
    // cannot pass for a complete one.
    EXPECT_EQ(got.bodyOutcome.code(), platform::Code::kInvalid);
    EXPECT_TRUE(http::testing::closedWithin(s, std::chrono::seconds(10)));
  }
}

// A service that answers although the body it got was cut short answered a
// request the browser never made.
TEST_F(ExchangeTest, AnAnswerToACutBodyIsNotRelayed) {
  // With this, send() succeeds in spite of the failed body read, so overflowed() is the only
  // condition in exchange() left to reject the answer.
  client_->answerDespiteBodyErrors();
  Response r =
      exchangeOf("POST", "/api/submit", "Transfer-Encoding: chunked\r\n",
                 chunked(bytes(70000)));
  expectUnavailable(r, /*closes=*/true);
  EXPECT_EQ(client_->onlyRequest().bodyOutcome.code(),
            platform::Code::kInvalid);
  // The refused reply is still owned by `sent` at that point and must be closed when exchange()
  // returns.
  EXPECT_EQ(client_->openReplies(), 0);
}

TEST_F(ExchangeTest, RedirectsAreUnavailableAndPassNoCookie) {
  // Both ends of the refused range, 300 and 399, are included, and 304 counts as a redirect here
  // like the others.
  for (const int status : {300, 301, 302, 303, 304, 307, 308, 399}) {
    SCOPED_TRACE(status);
    client_->reset(
        {status,
         {{"Location", "https://evil.example/"}, {"Set-Cookie", kPlayerLine}},
         {"<a href=\"https://evil.example/\">moved</a>"},
         std::nullopt});
    Response r = exchangeOf("GET", "/api/me");
    expectUnavailable(r);
    // The status alone decides, so the redirect's body is not read, and its reply is closed all
    // the same.
    EXPECT_EQ(client_->bodyReads(), 0);
    EXPECT_EQ(client_->openReplies(), 0);
  }
}

TEST_F(ExchangeTest, UpstreamFailuresAreUnavailable) {
  // These make send() itself fail, before there is any status. The browser gets the same reply for
  // each, whatever the code or message.
  const platform::Status failures[] = {
      platform::Status(platform::Code::kTimeout, "no reply within 14 s"),
      platform::Status(platform::Code::kClosed, "connection reset"),
      platform::Status(platform::Code::kOther, "certificate not trusted"),
  };
  for (const platform::Status& failure : failures) {
    SCOPED_TRACE(failure.message());
    // Has to be set again on each round, because the reuse check at the end of the loop scripts a
    // successful answer.
    client_->failWith(failure);
    platform::Socket s = connect();
    Response r =
        http::testing::roundTrip(s, fetch("POST", "/api/submit", "", "{}"));
    expectUnavailable(r);
    expectConnectionReusable(s);
  }
  // A status no final reply has is a broken reply.
  for (const int status : {0, 100, 101, 199, 600, 999}) {
    SCOPED_TRACE(status);
    // Here send() succeeds and the range check on the status rejects the reply. 199 and 600 sit
    // just outside the accepted 200 to 599.
    client_->answer({status, {}, {"{}"}, std::nullopt});
    expectUnavailable(exchangeOf("GET", "/api/me"));
    EXPECT_EQ(client_->openReplies(), 0);
  }
}

TEST_F(ExchangeTest, RelaysStatusAndBodyButNoneOfTheServicesHeaders) {
  // Several of these would do real damage if relayed: the length and the encoding do not match the
  // body, Connection would end the keep-alive, and the caching lines would let the browser store
  // an answer.
  const HeaderLines serviceHeaders = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Content-Length", "999"},
      {"Content-Encoding", "gzip"},
      {"Cache-Control", "public, max-age=86400"},
      {"Expires", "Thu, 01 Jan 2099 00:00:00 GMT"},
      {"Retry-After", "30"},
      {"X-RateLimit-Remaining", "0"},
      {"Access-Control-Allow-Origin", "*"},
      {"Strict-Transport-Security", "max-age=31536000"},
      {"Connection", "close"},
      {"Location", "https://evil.example/"},
      {"Date", "Mon, 01 Jan 2001 00:00:00 GMT"},
      {"Server", "upstream/1.0"},
  };
  const std::string html =
      "<html><body><h1>Internal Server Error</h1></body></html>\n";
  struct Case {
    std::string name;
    int status;
    std::string statusLine, body, path;
  };
  // Error statuses with their bodies pass through unchanged and do not turn into `unavailable`;
  // 599 is the highest that may. For 201 and 599 the server writes "status code" and the number as
  // the reason phrase. The empty 404 still gets a Content-Type and a length of 0.
  const Case cases[] = {
      {"500 with an HTML body", 500, "HTTP/1.1 500 Internal Server Error", html,
       "/api/me"},
      {"429", 429, "HTTP/1.1 429 Too Many Requests", R"({"error":"slow down"})",
       "/api/presence"},
      {"200 that allows caching", 200, "HTTP/1.1 200 OK", R"({"ok":true})",
       "/api/board"},
      {"404", 404, "HTTP/1.1 404 Not Found", "", "/api/me"},
      {"201", 201, "HTTP/1.1 201 status code 201", "{}", "/api/me"},
      {"599", 599, "HTTP/1.1 599 status code 599", "{}", "/api/me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_->answer({c.status, serviceHeaders, {c.body}, std::nullopt});
    platform::Socket s = connect();
    const std::string method = c.path == "/api/presence" ? "POST" : "GET";
    Response r = http::testing::roundTrip(
        s, fetch(method, c.path, "", method == "POST" ? "{}" : ""));
    EXPECT_EQ(r.statusLine, c.statusLine);
    // The whole header list is compared, so any service header that slipped through fails the case
    // without being named.
    EXPECT_EQ(headersWithoutDate(r),
              commonAnd({{"Content-Type", "application/json"},
                         {"Content-Length", std::to_string(c.body.size())}}));
    EXPECT_EQ(r.body, c.body);
    // headersWithoutDate leaves Date out of the comparison above, so the service's own date has to
    // be ruled out separately.
    EXPECT_NE(r.header("Date"), "Mon, 01 Jan 2001 00:00:00 GMT");
    expectConnectionReusable(s);
  }
  EXPECT_EQ(client_->openReplies(), 0);
}

TEST_F(ExchangeTest, ShortBodiesGetALengthLongerOnesAreChunkedAsTheyCome) {
  struct Case {
    std::size_t size, pieceSize;
    bool chunked;
  };
  // The total decides, not the piece size: 511 bytes get a length whether they come in one piece
  // or six, and 512 are chunked either way. Pieces of 65536 exceed exchange()'s buffer of 16384,
  // so each needs several reads.
  const Case cases[] = {
      {0, 1, false},     {1, 1, false},        {511, 100, false},
      {511, 511, false}, {512, 512, true},     {512, 100, true},
      {513, 1, true},    {100000, 4096, true}, {300000, 65536, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " in pieces of " +
                 std::to_string(c.pieceSize));
    const std::string body = bytes(c.size);
    ScriptedReply reply{200, {}, {}, std::nullopt};
    // A size of 0 pushes no piece at all, so the first read already reports the end.
    for (std::size_t at = 0; at < body.size(); at += c.pieceSize) {
      reply.pieces.push_back(body.substr(at, c.pieceSize));
    }
    client_->answer(reply);
    platform::Socket s = connect();
    Response r = http::testing::roundTrip(s, fetch("GET", "/api/board"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    if (c.chunked) {
      EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
      EXPECT_FALSE(r.header("Content-Length").has_value());
    } else {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.size));
      EXPECT_FALSE(r.header("Transfer-Encoding").has_value());
    }
    expectConnectionReusable(s);
  }
}

// The status goes out through writeHeader before the first read of the body, so a failure during
// the copy can no longer become `unavailable`. The browser sees the service's 200 with whatever
// arrived.
TEST_F(ExchangeTest, ABodyThatFailsMidwayEndsAsACompleteReply) {
  const std::string head = bytes(300);
  const std::string tail = bytes(400);
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    bool chunked;
  };
  // The framing follows the bytes that came: none and 6 stay under 512 and get a length, while 300
  // + 400 = 700 is chunked.
  const Case cases[] = {
      {"nothing came", {}, false},
      {"short", {"abc", "def"}, false},
      {"long", {head, tail}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want;
    for (const std::string& piece : c.pieces) want += piece;
    // The failure in the last field strikes after all the pieces have been delivered.
    client_->answer({200,
                     {},
                     c.pieces,
                     platform::Status(platform::Code::kTimeout,
                                      "the call's time limit passed")});
    platform::Socket s = connect();
    Response r = http::testing::roundTrip(s, fetch("GET", "/api/me"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, want);
    if (c.chunked) {
      EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
      // The closing zero chunk marks the reply as complete; without it the browser would report a
      // broken transfer.
      EXPECT_TRUE(r.raw.ends_with("\r\n0\r\n\r\n"));
    } else {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(want.size()));
    }
    EXPECT_FALSE(r.header("Connection").has_value());
    EXPECT_EQ(client_->openReplies(), 0);
    expectConnectionReusable(s);
  }
}

TEST_F(ExchangeTest, PlayerCookieGoesUpAndARenewedOneComesBack) {
  // Two of the four lines pass. "tracker" has the wrong name and "nope" the wrong path. The
  // survivors are rewritten in one fixed form: attribute names and order are normalised, the empty
  // Domain is dropped, and Max-Age=-5 becomes Max-Age=0, which still deletes the cookie.
  client_->answer(
      {200,
       {{"Set-Cookie",
         "__Host-mf_player=v; path=/; secure; HttpOnly; "
         "SameSite=lax; Max-Age=3600; Domain="},
        {"Set-Cookie", "tracker=1; Path=/; Secure; HttpOnly"},
        {"Set-Cookie", "__Host-mf_player=nope; Path=/api; Secure; HttpOnly"},
        {"Set-Cookie",
         "__Host-mf_player=gone; Path=/; Secure; HttpOnly; "
         "Max-Age=-5"}},
       {"{}"},
       std::nullopt});
  // The name match is case-sensitive, so "__host-mf_player" is passed over. Of the two exact
  // matches the first wins, and its value is sent in quotes because it contains a space.
  Response r = exchangeOf("GET", "/api/me",
                          "Cookie: theme=dark; __host-mf_player=case\r\n"
                          "Cookie: __Host-mf_player=a b; "
                          "__Host-mf_player=later\r\n");
  EXPECT_EQ(r.status, 200);
  const RecordedRequest got = client_->onlyRequest();
  EXPECT_EQ(got.headers, (HeaderLines{{"Origin", std::string(siteOrigin)},
                                      {"Cookie", "__Host-mf_player=\"a b\""}}));
  // Collected in the order received, so the comparison covers order and number as well as text.
  HeaderLines setCookies;
  for (const auto& field : r.headers) {
    if (field.first == "Set-Cookie") setCookies.push_back(field);
  }
  EXPECT_EQ(setCookies,
            (HeaderLines{{"Set-Cookie",
                          "__Host-mf_player=v; Path=/; Max-Age=3600; "
                          "HttpOnly; Secure; SameSite=Lax"},
                         {"Set-Cookie",
                          "__Host-mf_player=gone; Path=/; Max-Age=0; "
                          "HttpOnly; Secure"}}));

  // Without a well-formed player cookie, no Cookie header at all.
  client_->reset({200, {}, {"{}"}, std::nullopt});
  // The value holds a backslash, which makes the cookie malformed. It is left out and the call
  // still goes through.
  EXPECT_EQ(
      exchangeOf("GET", "/api/me", "Cookie: a=1; __Host-mf_player=\"x\\y\"\r\n")
          .status,
      200);
  EXPECT_EQ(client_->onlyRequest().headers,
            (HeaderLines{{"Origin", std::string(siteOrigin)}}));
}

TEST_F(ExchangeTest, ADroppedBrowserConnectionCancelsTheCall) {
  // The scripted client now holds the call until the request's `cancelled` signal, which
  // exchange() takes from r.clientGone.
  client_->waitForCancellation();
  {
    platform::Socket s = connect();
    // Only sends. A round trip would wait for a reply that cannot come while the client holds the
    // call.
    ASSERT_TRUE(s.sendAll(fetch("POST", "/api/submit", "", "{}")).ok());
    // The call under way, so the drop happens during it.
    ASSERT_TRUE(client_->callsWithin(1, std::chrono::seconds(10)));
  }  // closes the connection
  EXPECT_TRUE(client_->cancelledWithin(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace relay
