// The upstream client's contract, for whichever client this build has
// (libcurl natively, WinHTTP in the Windows build), against the fake
// remote services of tests/fakes over real TLS, with the fakes' own
// authority handed to the client as an extra root.
//
// Cases that meet a documented gap of Wine's are skipped there, each with
// the gap's name; they still run natively and on real Windows.
#include "upstream/https_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/text.h"
#include "platform/process.h"
#include "platform/test_env.h"
#include "tests/fakes/fake_services.h"

namespace upstream {

using platform::Code;
using platform::getEnv;
using platform::Result;
using platform::runningUnderWine;
using platform::setEnvironmentVariable;
using platform::Status;

namespace {

using fakes::FakeServices;
using fakes::patternBytes;
using fakes::RecordedRequest;
using fakes::Recording;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr char kNoDecompression[] =
    "Wine 8 gap: WinHTTP has no decompression (WINHTTP_OPTION_DECOMPRESSION "
    "fails), so no reply comes gzip-encoded";
constexpr char kNoHttp2[] = "Wine 8 gap: WinHTTP has no HTTP/2";
constexpr char kBrokenChunkedUpload[] =
    "Wine 8 gap: a chunked upload adds Content-Length: 0 and deadlocks";
constexpr char kChunkedCutShortEnds[] =
    "Wine 8 gap: a chunked body cut off by the connection's close reads as "
    "a clean end";
constexpr char kTunnelReuse[] =
    "Wine 8 gap: WinHTTP pools connections for the whole process, by the "
    "proxy's address for a tunnel, so a closed session's tunnel is reused, "
    "for another host too";
constexpr char kLateConnectNotice[] =
    "Wine 8 gap: WinHTTP notices a new connection (CONNECTED_TO_SERVER) only "
    "after its TLS handshake, and reads the handshake under the response "
    "time-out, so only the call's own limit ends a stalled handshake";
constexpr char kInterimTakenAsFinal[] =
    "Wine 8 gap: WinHTTP takes an interim reply (102) for the final one and "
    "the rest of the stream for its body, so the client can only refuse it";
constexpr char kTrailersLeftUnread[] =
    "Wine 8 gap: WinHTTP ends a chunked body at the last chunk's size line "
    "and leaves its trailers unread on the pooled connection, where the "
    "next call reads them as its reply (invalid response)";
constexpr char kProcessWidePool[] =
    "Wine 8 gap: WinHTTP pools connections for the whole process, not per "
    "session, and keeps idle ones when their session closes";

// The framing of a reply the service holds back at a chunk's end. Wine 8
// gap: WinHTTP's read that ends a chunk waits for the next chunk's size
// line, so up to the hold nothing would come; there such a reply goes
// with a Content-Length.
std::string heldFraming() {
  return runningUnderWine() ? R"("chunked": false)" : R"("chunked": true)";
}

// A short limit where a test waits for it to pass.
constexpr milliseconds kShortLimit{1500};
// Far beyond any limit a test sets: how long a fake stalls.
constexpr int kStallMs = 60000;

constexpr char kUserAgent[] = "upstream-test/1";

HttpsClientSettings settingsFor(const FakeServices& fake) {
  HttpsClientSettings settings;
  settings.userAgent = kUserAgent;
  settings.extraRootsFile = fake.authorityFile();
  return settings;
}

// Hands out its text in reads of at most `step` bytes.
class TextSource final : public BodySource {
 public:
  TextSource(std::string text, std::size_t step)
      : text_(std::move(text)), step_(step) {}
  Result<std::size_t> read(char* buffer, std::size_t n) override {
    const std::size_t count = std::min({n, step_, text_.size() - at_});
    std::copy_n(text_.data() + at_, count, buffer);
    at_ += count;
    return count;
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t at_ = 0;
};

struct Body {
  std::string bytes;
  Status end;  // ok when the body ended cleanly
};

Body readAll(HttpsReply& reply, std::size_t step = 16384) {
  Body out;
  std::string buffer(step, '\0');
  while (true) {
    Result<std::size_t> got = reply.read(buffer.data(), buffer.size());
    if (!got.ok()) {
      out.end = got.status();
      return out;
    }
    if (*got == 0) return out;
    out.bytes.append(buffer.data(), *got);
  }
}

// Reads until `count` bytes are in, or the body ends or fails first.
Body readExactly(HttpsReply& reply, std::size_t count) {
  Body out;
  std::string buffer(count, '\0');
  while (out.bytes.size() < count) {
    Result<std::size_t> got =
        reply.read(buffer.data(), count - out.bytes.size());
    if (!got.ok()) {
      out.end = got.status();
      return out;
    }
    if (*got == 0) {
      out.end = Status(Code::kClosed, "body ended early");
      return out;
    }
    out.bytes.append(buffer.data(), *got);
  }
  return out;
}

// Untrimmed, so a stray space in a value shows.
std::vector<std::string> values(const http::Headers& headers,
                                std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers.lines()) {
    std::string lower(n);
    std::string want(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    for (char& c : want) c = static_cast<char>(std::tolower(c));
    if (lower == want) out.push_back(v);
  }
  return out;
}

// What a client adds of its own: the product token, the content coding
// it takes, framing and connection handling.
bool isClientsOwn(std::string_view name) {
  for (const char* own :
       {"Host", "User-Agent", "Accept-Encoding", "Content-Length",
        "Transfer-Encoding", "Connection"}) {
    if (http::equalsIgnoringCase(name, own)) return true;
  }
  return false;
}

HttpsRequest get(const std::string& url) {
  HttpsRequest request;
  request.method = "GET";
  request.url = url;
  return request;
}

Recording recordingOf(const FakeServices& fake) {
  Result<Recording> recording = fake.recording();
  EXPECT_TRUE(recording.ok()) << recording.status().message();
  return recording.ok() ? *recording : Recording{};
}

#define ASSERT_OPEN(var, script)                                   \
  Result<FakeServices> var##Opened = FakeServices::open(script);   \
  ASSERT_TRUE(var##Opened.ok()) << var##Opened.status().message(); \
  FakeServices& var = *var##Opened

#define ASSERT_SENT(var, client, request)                                 \
  Result<std::unique_ptr<HttpsReply>> var##Sent = (client).send(request); \
  ASSERT_TRUE(var##Sent.ok()) << var##Sent.status().message();            \
  HttpsReply& var = **var##Sent

// --- the request as the service sees it --------------------------------

TEST(HttpsClient, SendsExactlyTheRequestItIsGiven) {
  ASSERT_OPEN(fake, R"({"default": {"status": 201, "headers": [
      ["X-Reply", "one"], ["Set-Cookie", "a=1; Path=/"],
      ["Set-Cookie", "b=2; Secure"]], "body": "done"}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));

  struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::size_t step;  // bytes per body source read
  };
  const Case cases[] = {
      {"GET with a query",
       "GET",
       "/api/board?page=2&solo=",
       {{"Origin", "https://play.example"}, {"Cookie", "__Host-mf_player=x"}},
       std::nullopt,
       0},
      {"POST without a body",
       "POST",
       "/api/start",
       {{"Origin", "https://play.example"},
        {"Content-Type", "application/json"}},
       std::nullopt,
       0},
      // Last, so that under Wine the rows before it have run.
      {"POST with a body pulled in small reads",
       "POST",
       "/api/submit",
       {{"Origin", "https://play.example"},
        {"Content-Type", "application/json"},
        {"Cookie", "__Host-mf_player=\"a b\""}},
       patternBytes(0, 100000),
       777},
  };
  const std::string host = "127.0.0.1:" + std::to_string(fake.httpsPort());
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.body && runningUnderWine()) GTEST_SKIP() << kBrokenChunkedUpload;
    HttpsRequest request;
    request.method = c.method;
    request.url = fake.url(c.target);
    request.headers = http::Headers(c.headers);
    std::optional<TextSource> source;
    if (c.body) request.body = &source.emplace(*c.body, c.step);

    ASSERT_SENT(reply, *client, request);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(values(reply.headers, "X-Reply"),
              std::vector<std::string>{"one"});
    EXPECT_EQ(values(reply.headers, "Set-Cookie"),
              (std::vector<std::string>{"a=1; Path=/", "b=2; Secure"}));
    Body body = readAll(reply);
    EXPECT_TRUE(body.end.ok()) << body.end.message();
    EXPECT_EQ(body.bytes, "done");

    Recording recording = recordingOf(fake);
    ASSERT_EQ(recording.requests.size(), seen + 1);
    const RecordedRequest& got = recording.requests[seen++];
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.values("Host"), std::vector<std::string>{host});
    EXPECT_EQ(got.values("User-Agent").size(), 1u);
    EXPECT_EQ(got.values("User-Agent"), std::vector<std::string>{kUserAgent});
    // gzip where the client decodes it; where it cannot (kNoDecompression)
    // the identity alone, so that no service answers gzip unasked.
    EXPECT_EQ(
        got.values("Accept-Encoding"),
        std::vector<std::string>{runningUnderWine() ? "identity" : "gzip"});

    // The given headers, in order, and nothing besides but the client's
    // own.
    std::vector<std::pair<std::string, std::string>> given;
    for (const auto& header : got.headers) {
      if (!isClientsOwn(header.first)) given.push_back(header);
    }
    EXPECT_EQ(given, c.headers);

    if (c.body) {
      EXPECT_TRUE(got.chunked);
      EXPECT_TRUE(got.values("Content-Length").empty());
      EXPECT_TRUE(got.complete);
      EXPECT_EQ(got.body, *c.body);
    } else if (std::string_view(c.method) == "POST") {
      EXPECT_EQ(got.values("Content-Length"), std::vector<std::string>{"0"});
      EXPECT_TRUE(got.values("Transfer-Encoding").empty());
      EXPECT_EQ(got.body, "");
    } else {
      EXPECT_TRUE(got.values("Content-Length").empty());
      EXPECT_TRUE(got.values("Transfer-Encoding").empty());
    }
  }
}

// Hands out two parts; before the second it waits until the service
// has the first.
class WaitingSource final : public BodySource {
 public:
  explicit WaitingSource(const FakeServices& fake) : fake_(fake) {}
  Result<std::size_t> read(char* buffer, std::size_t n) override {
    if (served_ == kPart * 2) return std::size_t{0};
    if (served_ == kPart && !waited_) {
      waited_ = true;
      arrivedFirst = fake_.waitForBodyBytes(kPart, seconds(10));
    }
    const std::size_t partEnd = served_ < kPart ? kPart : kPart * 2;
    const std::size_t count = std::min(n, partEnd - served_);
    const std::string bytes = patternBytes(served_, count);
    std::copy(bytes.begin(), bytes.end(), buffer);
    served_ += count;
    return count;
  }
  static constexpr std::size_t kPart = 40000;
  Status arrivedFirst = Status(Code::kOther, "never asked");

 private:
  const FakeServices& fake_;
  std::size_t served_ = 0;
  bool waited_ = false;
};

// The body source feeds the call as it goes: the service has the first
// part before the source hands out the second.
TEST(HttpsClient, SendsTheRequestBodyAsItIsPulled) {
  if (runningUnderWine()) GTEST_SKIP() << kBrokenChunkedUpload;
  ASSERT_OPEN(fake, R"({"default": {"status": 200, "body": "got it"}})");

  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  WaitingSource source(fake);
  HttpsRequest request;
  request.method = "POST";
  request.url = fake.url("/api/submit");
  request.body = &source;
  ASSERT_SENT(reply, *client, request);
  EXPECT_TRUE(source.arrivedFirst.ok()) << source.arrivedFirst.message();
  EXPECT_EQ(readAll(reply).bytes, "got it");
  Recording recording = recordingOf(fake);
  ASSERT_EQ(recording.requests.size(), 1u);
  EXPECT_EQ(recording.requests[0].body,
            patternBytes(0, WaitingSource::kPart * 2));
}

TEST(HttpsClient, BodySourceErrorAbandonsTheCall) {
  if (runningUnderWine()) GTEST_SKIP() << kBrokenChunkedUpload;
  ASSERT_OPEN(fake, R"({"default": {"status": 200, "body": "too soon"}})");

  class FailingSource final : public BodySource {
   public:
    Result<std::size_t> read(char* buffer, std::size_t n) override {
      if (calls_++ > 0) return Status(Code::kInvalid, "request too large");
      const std::size_t count = std::min<std::size_t>(n, 1000);
      std::fill_n(buffer, count, 'x');
      return count;
    }

   private:
    int calls_ = 0;
  };

  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  FailingSource source;
  HttpsRequest request;
  request.method = "POST";
  request.url = fake.url("/api/submit");
  request.body = &source;
  Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
  ASSERT_FALSE(reply.ok());
  // The caller learns its own error back, not a transport's.
  EXPECT_EQ(reply.status().code(), Code::kInvalid);
  EXPECT_EQ(reply.status().message(), "request too large");
  // The service never saw the end of that body.
  for (const RecordedRequest& r : recordingOf(fake).requests) {
    EXPECT_FALSE(r.complete);
  }
}

// --- replies ------------------------------------------------------------

TEST(HttpsClient, ReturnsRedirectsAndKeepsNoCookies) {
  ASSERT_OPEN(fake, R"({"routes": {
      "/moved": {"status": 302, "headers": [["Location", "/elsewhere"],
          ["Set-Cookie", "__Host-mf_player=abc; Path=/; Secure; HttpOnly"]],
          "body": "see elsewhere"},
      "/elsewhere": {"status": 200, "body": "followed"},
      "/next": {"status": 200, "body": "next"}}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));

  {
    HttpsRequest request = get(fake.url("/moved"));
    ASSERT_SENT(reply, *client, request);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(values(reply.headers, "Location"),
              std::vector<std::string>{"/elsewhere"});
    EXPECT_EQ(values(reply.headers, "Set-Cookie").size(), 1u);
    EXPECT_EQ(readAll(reply).bytes, "see elsewhere");
  }
  HttpsRequest next = get(fake.url("/next"));
  ASSERT_SENT(reply, *client, next);
  EXPECT_EQ(readAll(reply).bytes, "next");

  Recording recording = recordingOf(fake);
  ASSERT_EQ(recording.requests.size(), 2u);
  EXPECT_EQ(recording.requests[0].target, "/moved");
  EXPECT_EQ(recording.requests[1].target, "/next");
  // No cookie store: what the redirect set does not come back.
  EXPECT_TRUE(recording.requests[1].values("Cookie").empty());
}

TEST(HttpsClient, RelaysErrorStatusesWithTheirHeadersAndBodies) {
  ASSERT_OPEN(fake, R"({"routes": {
      "/500": {"status": 500, "headers": [["Content-Type", "text/html"]],
               "body": "<html><body>Internal <b>error</b></body></html>"},
      "/429": {"status": 429, "headers": [["Retry-After", "30"],
               ["X-RateLimit-Remaining", "0"],
               ["Cache-Control", "public, max-age=600"]],
               "body": "{\"error\":\"slow down\"}"}}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  struct Case {
    const char* path;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* body;
  };
  const Case cases[] = {
      {"/500",
       500,
       {{"Content-Type", "text/html"}},
       "<html><body>Internal <b>error</b></body></html>"},
      {"/429",
       429,
       {{"Retry-After", "30"},
        {"X-RateLimit-Remaining", "0"},
        {"Cache-Control", "public, max-age=600"}},
       "{\"error\":\"slow down\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpsRequest request = get(fake.url(c.path));
    ASSERT_SENT(reply, *client, request);
    EXPECT_EQ(reply.status, c.status);
    for (const auto& [name, value] : c.headers) {
      EXPECT_EQ(values(reply.headers, name), std::vector<std::string>{value})
          << name;
    }
    Body body = readAll(reply);
    EXPECT_TRUE(body.end.ok()) << body.end.message();
    EXPECT_EQ(body.bytes, c.body);
  }
}

TEST(HttpsClient, DecodesGzipAndDropsTheCodingsFraming) {
  if (runningUnderWine()) GTEST_SKIP() << kNoDecompression;
  ASSERT_OPEN(fake, R"({"routes": {
      "/small": {"gzip": true, "headers": [["X-Kept", "yes"]],
                 "body": "{\"scores\":[1,2,3]}"},
      "/big": {"gzip": true, "chunked": true, "chunkBytes": 1000,
               "headers": [["X-Kept", "yes"]], "bodyBytes": 3000000}}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  struct Case {
    const char* path;
    std::string body;
    std::size_t step;
  };
  const Case cases[] = {
      {"/small", "{\"scores\":[1,2,3]}", 16384},
      // Decoded output far larger than what came in, read in small
      // pieces: nothing may be lost or doubled on the way.
      {"/big", patternBytes(0, 3000000), 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpsRequest request = get(fake.url(c.path));
    ASSERT_SENT(reply, *client, request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(values(reply.headers, "Content-Encoding").empty());
    EXPECT_TRUE(values(reply.headers, "Content-Length").empty());
    EXPECT_EQ(values(reply.headers, "X-Kept"), std::vector<std::string>{"yes"});
    Body body = readAll(reply, c.step);
    EXPECT_TRUE(body.end.ok()) << body.end.message();
    EXPECT_TRUE(body.bytes == c.body)
        << "got " << body.bytes.size() << " bytes, not the " << c.body.size()
        << " sent";
  }
}

// The reply's head and first bytes come while the service still holds
// the rest back; then the rest streams through in whatever pieces.
// A client asks only for the codings it decodes, so a service that
// codes whatever the request allows still hands over plain bytes: gzip
// where the client decodes it, the identity alone where it cannot
// (kNoDecompression), since a request without Accept-Encoding allows any.
TEST(HttpsClient, AsksOnlyForCodingsItDecodes) {
  ASSERT_OPEN(fake, R"({"default": {"gzip": "ifAccepted",
      "body": "{\"rows\":[1,2,3]}"}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  HttpsRequest request = get(fake.url("/api/board"));
  ASSERT_SENT(reply, *client, request);
  EXPECT_EQ(readAll(reply).bytes, R"({"rows":[1,2,3]})");
  EXPECT_TRUE(values(reply.headers, "Content-Encoding").empty());
  const Recording recording = recordingOf(fake);
  ASSERT_EQ(recording.requests.size(), 1u);
  EXPECT_EQ(recording.requests[0].values("Accept-Encoding"),
            std::vector<std::string>{runningUnderWine() ? "identity" : "gzip"});
}

TEST(HttpsClient, StreamsTheReplyBodyAsItArrives) {
  ASSERT_OPEN(fake, R"({"routes": {
      "/held": {)" + heldFraming() +
                        R"(, "bodyBytes": 300000,
                "holdAfterBytes": 5000},
      "/big": {"chunked": true, "chunkBytes": 65536, "bodyBytes": 16000000},
      "/sized": {"bodyBytes": 1000000}}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));

  {
    HttpsRequest request = get(fake.url("/held"));
    ASSERT_SENT(reply, *client, request);
    Body first = readExactly(reply, 5000);
    ASSERT_TRUE(first.end.ok()) << first.end.message();
    EXPECT_TRUE(first.bytes == patternBytes(0, 5000));
    ASSERT_TRUE(fake.release().ok());
    Body rest = readAll(reply);
    EXPECT_TRUE(rest.end.ok()) << rest.end.message();
    EXPECT_TRUE(rest.bytes == patternBytes(5000, 295000));
  }

  struct Case {
    const char* path;
    std::size_t bytes;
    std::size_t step;
  };
  const Case cases[] = {{"/big", 16000000, 65536}, {"/sized", 1000000, 777}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpsRequest request = get(fake.url(c.path));
    ASSERT_SENT(reply, *client, request);
    Body body = readAll(reply, c.step);
    EXPECT_TRUE(body.end.ok()) << body.end.message();
    ASSERT_EQ(body.bytes.size(), c.bytes);
    EXPECT_TRUE(body.bytes == patternBytes(0, c.bytes));
  }
}

TEST(HttpsClient, BodyCutShortIsAnError) {
  ASSERT_OPEN(fake, R"({"routes": {
      "/sized": {"bodyBytes": 10000, "stopAfterBytes": 3000},
      "/chunked": {"bodyBytes": 10000, "chunked": true, "chunkBytes": 1000,
                   "stopAfterBytes": 3000}}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  for (const std::string path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    // Last, so that under Wine the row before it has run.
    if (path == "/chunked" && runningUnderWine()) {
      GTEST_SKIP() << kChunkedCutShortEnds;
    }
    HttpsRequest request = get(fake.url(path));
    ASSERT_SENT(reply, *client, request);
    Body body = readAll(reply, 1000);
    // Never a clean end: the caller must not take a part for the whole.
    EXPECT_FALSE(body.end.ok());
    EXPECT_TRUE(body.bytes == patternBytes(0, 3000)) << body.bytes.size();
  }
}

// A reply's header lines are held to one bound, interim replies and the
// trailers after a chunked body included: a service that sends them
// without end fails the call at that bound, long before the call's limit,
// and the client holds no more than the bound meanwhile. A few are no
// failure, and leave the connection fit for the next call.
TEST(HttpsClient, HeaderLinesTrailersIncludedHaveOneBound) {
  const auto filler = [](int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i) {
      if (i > 0) out += ",";
      out += "[\"X-Filler-" + std::to_string(i) + "\", \"" +
             std::string(1000, 'f') + "\"]";
    }
    return out;
  };
  ASSERT_OPEN(fake, R"({"routes": {
      "/next": {"body": "next"},
      "/big-head": {"body": "{}", "headers": [)" +
                        filler(100) + R"(]},
      "/too-big-head": {"body": "{}", "headers": [)" +
                        filler(400) + R"(]},
      "/interim": {"body": "{}", "interimReplies": 64},
      "/interim-endless": {"body": "{}", "interimReplies": -1},
      "/few": {"chunked": true, "body": "{}", "trailerLines": 3},
      "/endless": {"chunked": true, "body": "{}", "trailerLines": -1},
      "/endless-short": {"chunked": true, "body": "{}", "trailerLines": -1,
                         "trailerLineBytes": 40},
      "/one-long-line": {"chunked": true, "body": "{}", "trailerLines": 1,
                         "trailerLineBytes": 20000000}}})");
  HttpsClientSettings settings = settingsFor(fake);
  // Far beyond what the bound takes to reach: only the bound ends these.
  settings.callTimeout = seconds(60);
  std::shared_ptr<HttpsClient> client = newHttpsClient(settings);
  enum class End { kWhole, kSendFails, kBodyFails };
  struct Case {
    const char* path;
    End end;
    const char* wineGap;  // the rows with one come last
  };
  const Case cases[] = {
      {"/big-head", End::kWhole, nullptr},
      {"/too-big-head", End::kSendFails, nullptr},
      {"/interim-endless", End::kSendFails, nullptr},
      {"/interim", End::kWhole, kInterimTakenAsFinal},
      {"/few", End::kWhole, kTrailersLeftUnread},
      {"/endless", End::kBodyFails, kTrailersLeftUnread},
      {"/endless-short", End::kBodyFails, kTrailersLeftUnread},
      {"/one-long-line", End::kBodyFails, kTrailersLeftUnread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.wineGap != nullptr && runningUnderWine()) GTEST_SKIP() << c.wineGap;
    const Clock::time_point start = Clock::now();
    {
      HttpsRequest request = get(fake.url(c.path));
      Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
      if (c.end == End::kSendFails) {
        EXPECT_FALSE(reply.ok());
      } else {
        ASSERT_TRUE(reply.ok()) << reply.status().message();
        EXPECT_EQ((*reply)->status, 200);
        Body body = readAll(**reply);
        EXPECT_EQ(body.end.ok(), c.end == End::kWhole) << body.end.message();
        if (c.end == End::kWhole) {
          EXPECT_EQ(body.bytes, "{}");
        }
      }
    }
    EXPECT_LT(Clock::now() - start, seconds(30));
    HttpsRequest next = get(fake.url("/next"));
    ASSERT_SENT(after, *client, next);
    EXPECT_EQ(readAll(after).bytes, "next");
  }
}

// Two differing Content-Length values leave the reply's length unknown
// (RFC 9112 section 6.3): the call fails before its head is handed over.
// One length said again, on a second line or as a list, is one length.
TEST(HttpsClient, DifferingContentLengthsFailTheCall) {
  ASSERT_OPEN(fake, R"({"routes": {
      "/differ": {"headers": [["Content-Length", "2"]], "bodyBytes": 40},
      "/differ-list": {"headers": [["Content-Length", "2, 40"]],
                       "bodyBytes": 40, "contentLength": false},
      "/malformed": {"headers": [["Content-Length", "4o"]], "bodyBytes": 40,
                     "contentLength": false},
      "/same": {"headers": [["Content-Length", "40"]], "bodyBytes": 40},
      "/same-list": {"headers": [["Content-Length", "40, 40"]],
                     "bodyBytes": 40, "contentLength": false}}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {{"/differ", false},
                        {"/differ-list", false},
                        {"/malformed", false},
                        {"/same", true},
                        {"/same-list", true}};
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpsRequest request = get(fake.url(c.path));
    Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
    EXPECT_EQ(recordingOf(fake).requests.size(), ++seen);
    if (!c.ok) {
      EXPECT_FALSE(reply.ok()) << "status " << (*reply)->status;
      continue;
    }
    ASSERT_TRUE(reply.ok()) << reply.status().message();
    Body body = readAll(**reply);
    EXPECT_TRUE(body.end.ok()) << body.end.message();
    EXPECT_TRUE(body.bytes == patternBytes(0, 40));
  }
}

// The interface's two methods are all either client sends: anything else
// fails before a connection is made.
TEST(HttpsClient, SendsOnlyGetAndPost) {
  ASSERT_OPEN(fake, R"({"default": {"body": "{}"}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  for (const char* method :
       {"PUT", "DELETE", "HEAD", "OPTIONS", "CONNECT", "get", "POST ", ""}) {
    SCOPED_TRACE(std::string("\"") + method + "\"");
    HttpsRequest request = get(fake.url("/api/me"));
    request.method = method;
    Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.status().code(), Code::kInvalid)
        << reply.status().message();
  }
  EXPECT_TRUE(recordingOf(fake).connections.empty());
}

// --- the time limit and cancellation ------------------------------------

// Sends a call that must end at one of its time limits; how long it took.
Clock::duration timeToTimeOut(HttpsClient& client, HttpsRequest& request) {
  const Clock::time_point start = Clock::now();
  Result<std::unique_ptr<HttpsReply>> reply = client.send(request);
  const Clock::duration took = Clock::now() - start;
  if (reply.ok()) {
    ADD_FAILURE() << "the call succeeded";
  } else {
    EXPECT_EQ(reply.status().code(), Code::kTimeout)
        << reply.status().message();
  }
  return took;
}

TEST(HttpsClient, ServiceThatStallsPastTheLimitFails) {
  ASSERT_OPEN(fake, R"({"default": {"delayHeadersMs": )" +
                        std::to_string(kStallMs) + "}}");
  HttpsClientSettings settings = settingsFor(fake);
  settings.callTimeout = kShortLimit;
  std::shared_ptr<HttpsClient> client = newHttpsClient(settings);
  HttpsRequest request = get(fake.url("/api/board"));
  const Clock::duration took = timeToTimeOut(*client, request);
  EXPECT_GE(took, kShortLimit - milliseconds(100));
  EXPECT_LT(took, kShortLimit + seconds(5));
}

TEST(HttpsClientSlow, ServiceThatStallsPastTheDefaultLimitFails) {
  ASSERT_OPEN(fake, R"({"default": {"delayHeadersMs": )" +
                        std::to_string(kStallMs) + "}}");
  HttpsClientSettings settings = settingsFor(fake);
  ASSERT_EQ(settings.callTimeout, milliseconds(14000));
  std::shared_ptr<HttpsClient> client = newHttpsClient(settings);
  HttpsRequest request = get(fake.url("/api/board"));
  const Clock::duration took = timeToTimeOut(*client, request);
  EXPECT_GE(took, seconds(14) - milliseconds(100));
  EXPECT_LT(took, seconds(20));
}

// The limit covers reading the body: once it has passed, the next read
// fails, whether the reader was waiting for bytes or only came back late
// to bytes that had arrived in time.
TEST(HttpsClient, BodyReadFailsOnceTheLimitPasses) {
  ASSERT_OPEN(fake, R"({"default": {)" + heldFraming() + R"(,
                                     "bodyBytes": 5000,
                                     "holdAfterBytes": 1000}})");
  HttpsClientSettings settings = settingsFor(fake);
  settings.callTimeout = kShortLimit;
  std::shared_ptr<HttpsClient> client = newHttpsClient(settings);

  for (const bool readerWaits : {true, false}) {
    SCOPED_TRACE(readerWaits ? "reader waiting" : "reader late");
    HttpsRequest request = get(fake.url("/api/board"));
    const Clock::time_point start = Clock::now();
    ASSERT_SENT(reply, *client, request);
    // The late reader leaves bytes that came in time unread.
    Body first = readExactly(reply, readerWaits ? 1000 : 500);
    ASSERT_TRUE(first.end.ok()) << first.end.message();
    if (!readerWaits) {
      std::this_thread::sleep_until(start + kShortLimit + milliseconds(300));
      ASSERT_TRUE(fake.release().ok());
    }
    char buffer[4096];
    Result<std::size_t> late = reply.read(buffer, sizeof buffer);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(late.ok()) << "read " << *late << " bytes past the limit";
    EXPECT_EQ(late.status().code(), Code::kTimeout) << late.status().message();
    EXPECT_GE(took, kShortLimit - milliseconds(100));
    EXPECT_LT(took, kShortLimit + seconds(5));
    // And it stays failed.
    EXPECT_FALSE(reply.read(buffer, sizeof buffer).ok());
  }
}

TEST(HttpsClient, CancelledCallIsAbandoned) {
  ASSERT_OPEN(fake, R"({"routes": {
      "/stall": {"delayHeadersMs": )" +
                        std::to_string(kStallMs) + R"(},
      "/held": {)" + heldFraming() +
                        R"(, "bodyBytes": 5000,
                "holdAfterBytes": 100}}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));

  {
    SCOPED_TRACE("reading the body");
    std::atomic<bool> gone{false};
    HttpsRequest request = get(fake.url("/held"));
    request.cancelled = [&gone] { return gone.load(); };
    ASSERT_SENT(reply, *client, request);
    ASSERT_TRUE(readExactly(reply, 100).end.ok());
    gone = true;
    const Clock::time_point start = Clock::now();
    char buffer[1000];
    Result<std::size_t> got = reply.read(buffer, sizeof buffer);
    EXPECT_FALSE(got.ok());
    EXPECT_LT(Clock::now() - start, seconds(5));
  }
  {
    SCOPED_TRACE("waiting for the reply");
    std::atomic<bool> gone{false};
    HttpsRequest request = get(fake.url("/stall"));
    request.cancelled = [&gone] { return gone.load(); };
    // The browser goes away once the service has the request.
    std::thread browser([&] {
      Status seen = fake.waitForRequests(2, seconds(10));
      EXPECT_TRUE(seen.ok()) << seen.message();
      gone = true;
    });
    const Clock::time_point start = Clock::now();
    Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
    const auto took = Clock::now() - start;
    browser.join();
    EXPECT_FALSE(reply.ok());
    // Long before the 14-second limit would have ended it.
    EXPECT_LT(took, seconds(5));
  }
}

// --- the connection pool ------------------------------------------------

TEST(HttpsClient, ReusesOneConnectionForConsecutiveCalls) {
  ASSERT_OPEN(fake, R"({"default": {"status": 200, "body": "again"}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  for (const char* method : {"GET", "POST", "GET"}) {
    SCOPED_TRACE(method);
    HttpsRequest request = get(fake.url("/api/me"));
    request.method = method;
    ASSERT_SENT(reply, *client, request);
    EXPECT_EQ(readAll(reply).bytes, "again");
  }
  Recording recording = recordingOf(fake);
  ASSERT_EQ(recording.requests.size(), 3u);
  EXPECT_EQ(recording.connections.size(), 1u);
  for (const RecordedRequest& r : recording.requests) {
    EXPECT_EQ(r.connection, recording.requests[0].connection);
  }

  if (runningUnderWine()) GTEST_SKIP() << kProcessWidePool;
  client->closeIdleConnections();
  HttpsRequest request = get(fake.url("/api/me"));
  ASSERT_SENT(reply, *client, request);
  EXPECT_EQ(readAll(reply).bytes, "again");
  recording = recordingOf(fake);
  ASSERT_EQ(recording.requests.size(), 4u);
  EXPECT_EQ(recording.connections.size(), 2u);
  EXPECT_NE(recording.requests[3].connection, recording.requests[0].connection);
}

TEST(HttpsClient, ClosingIdleConnectionsSparesCallsInFlight) {
  ASSERT_OPEN(fake, R"({"routes": {
      "/held": {)" + heldFraming() +
                        R"(, "bodyBytes": 20000,
                "holdAfterBytes": 10},
      "/quick": {"body": "quick"}}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));

  HttpsRequest held = get(fake.url("/held"));
  ASSERT_SENT(inFlight, *client, held);
  ASSERT_TRUE(readExactly(inFlight, 10).end.ok());
  {
    HttpsRequest quick = get(fake.url("/quick"));
    ASSERT_SENT(reply, *client, quick);
    EXPECT_EQ(readAll(reply).bytes, "quick");  // its connection goes idle
  }
  client->closeIdleConnections();
  ASSERT_TRUE(fake.release().ok());
  Body rest = readAll(inFlight);
  EXPECT_TRUE(rest.end.ok()) << rest.end.message();
  EXPECT_TRUE(rest.bytes == patternBytes(10, 19990));

  if (runningUnderWine()) GTEST_SKIP() << kProcessWidePool;
  HttpsRequest after = get(fake.url("/quick"));
  ASSERT_SENT(reply, *client, after);
  EXPECT_EQ(readAll(reply).bytes, "quick");
  Recording recording = recordingOf(fake);
  ASSERT_EQ(recording.requests.size(), 3u);
  // The quick call's idle connection was closed: the last call came on a
  // connection of its own or on the one the held call left idle.
  EXPECT_NE(recording.requests[2].connection, recording.requests[1].connection);
}

TEST(HttpsClient, ServesManyThreadsAtOnce) {
  ASSERT_OPEN(fake, R"({"default": {"chunked": true, "bodyBytes": 50000}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  constexpr int kThreads = 8;
  constexpr int kCalls = 5;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        HttpsRequest request =
            get(fake.url("/api/board?page=" + std::to_string(t * kCalls + i)));
        Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
        if (!reply.ok()) continue;
        Body body = readAll(**reply, 3000);
        if (body.end.ok() && body.bytes == patternBytes(0, 50000)) ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
  EXPECT_EQ(recordingOf(fake).requests.size(),
            static_cast<std::size_t>(kThreads * kCalls));
}

// --- TLS ----------------------------------------------------------------

TEST(HttpsClient, RefusesAServiceItCannotVerify) {
  ASSERT_OPEN(fake, R"({"cert": "rogue", "default": {"body": "hello"}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  HttpsRequest request = get(fake.url("/api/me"));
  Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
  EXPECT_FALSE(reply.ok());
  EXPECT_TRUE(recordingOf(fake).requests.empty());
}

TEST(HttpsClient, OffersHttp2) {
  if (runningUnderWine()) GTEST_SKIP() << kNoHttp2;
  // This fake speaks only HTTP/1.1: it takes h2 when offered, records
  // that and hangs up, so the call itself fails.
  ASSERT_OPEN(fake, R"({"alpn": ["h2"], "default": {"body": "hello"}})");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  HttpsRequest request = get(fake.url("/api/me"));
  Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
  EXPECT_FALSE(reply.ok());
  Recording recording = recordingOf(fake);
  ASSERT_EQ(recording.connections.size(), 1u);
  EXPECT_EQ(recording.connections[0].alpn, "h2");
}

// --- the proxy from the environment -------------------------------------

// Each client reads the proxy variables at its first call; this fixture
// sets them before and puts them back after, with no call in flight.
class HttpsClientProxy : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"HTTPS_PROXY", "https_proxy",
                                           "NO_PROXY", "no_proxy"};
  void SetUp() override {
    for (const char* name : kNames) saved_.push_back(getEnv(name));
    for (const char* name : kNames) setEnvironmentVariable(name, std::nullopt);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      setEnvironmentVariable(kNames[i], saved_[i]);
    }
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(HttpsClientProxy, CallsGoThroughTheProxyUnlessNoProxyNamesTheHost) {
  ASSERT_OPEN(fake, R"({"default": {"body": "hello"}})");
  ASSERT_FALSE(fake.serviceHosts().empty());
  const std::string service = fake.serviceHosts()[0];
  setEnvironmentVariable("HTTPS_PROXY", fake.proxyUrl());
  setEnvironmentVariable("NO_PROXY", "127.0.0.1");
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));

  {
    SCOPED_TRACE("through the proxy, by the service's own name");
    HttpsRequest request = get("https://" + service + "/api/board?page=1");
    ASSERT_SENT(reply, *client, request);
    EXPECT_EQ(readAll(reply).bytes, "hello");
    Recording recording = recordingOf(fake);
    EXPECT_EQ(recording.connectTargets,
              std::vector<std::string>{service + ":443"});
    ASSERT_EQ(recording.requests.size(), 1u);
    EXPECT_EQ(recording.requests[0].values("Host"),
              std::vector<std::string>{service});
    ASSERT_EQ(recording.connections.size(), 1u);
    EXPECT_EQ(recording.connections[0].serverName, service);
  }
  {
    SCOPED_TRACE("NO_PROXY: straight to the service");
    HttpsRequest request = get(fake.url("/api/me"));
    ASSERT_SENT(reply, *client, request);
    EXPECT_EQ(readAll(reply).bytes, "hello");
    Recording recording = recordingOf(fake);
    EXPECT_EQ(recording.connectTargets.size(), 1u);
    EXPECT_EQ(recording.requests.size(), 2u);
  }
  {
    SCOPED_TRACE("read once: a later change does not count");
    // This and the case after it need a tunnel of their own.
    if (runningUnderWine()) GTEST_SKIP() << kTunnelReuse;
    setEnvironmentVariable("HTTPS_PROXY", "http://127.0.0.1:1");
    setEnvironmentVariable("NO_PROXY", "*");
    client->closeIdleConnections();  // so the call needs a new tunnel
    HttpsRequest request = get("https://" + service + "/api/board");
    ASSERT_SENT(reply, *client, request);
    EXPECT_EQ(readAll(reply).bytes, "hello");
    EXPECT_EQ(recordingOf(fake).connectTargets.size(), 2u);
  }
  {
    SCOPED_TRACE("a name the certificate is not for");
    HttpsRequest request = get("https://not-in-the-certificate.example/");
    Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
    EXPECT_FALSE(reply.ok());
    Recording recording = recordingOf(fake);
    EXPECT_EQ(recording.connectTargets.back(),
              "not-in-the-certificate.example:443");
    EXPECT_EQ(recording.requests.size(), 3u);
  }
}

// The TLS handshake has a limit of its own, shorter than the call's: a
// service that takes the connection and never answers the TLS hello, met
// directly or at the end of a proxy's tunnel, fails the call at that
// limit; a service slow to answer once the handshake is over is not cut
// by it.
TEST_F(HttpsClientProxy, TlsHandshakeHasALimitOfItsOwn) {
  ASSERT_OPEN(stalled, R"({"handshake": "stall"})");
  ASSERT_OPEN(slow, R"({"default": {"delayHeadersMs": 4000, "body": "late"}})");
  setEnvironmentVariable("HTTPS_PROXY", stalled.proxyUrl());
  setEnvironmentVariable("NO_PROXY", "127.0.0.1");
  HttpsClientSettings settings = settingsFor(stalled);
  settings.tlsHandshakeTimeout = seconds(2);
  ASSERT_GT(settings.callTimeout, seconds(10));
  std::shared_ptr<HttpsClient> client = newHttpsClient(settings);

  struct Case {
    const char* name;
    std::string url;
    bool fails;
  };
  const Case cases[] = {
      {"a service that answers after the limit, the handshake done in time",
       slow.url("/api/board"), false},
      {"the same on the connection the call before left in the pool",
       slow.url("/api/board"), false},
      {"straight to a service that never answers the hello",
       stalled.url("/api/board"), true},
      {"through a proxy whose tunnel never answers the hello",
       "https://" + stalled.serviceHosts().at(0) + "/api/board", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails && runningUnderWine()) GTEST_SKIP() << kLateConnectNotice;
    HttpsRequest request = get(c.url);
    const Clock::time_point start = Clock::now();
    Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
    const auto took = Clock::now() - start;
    if (!c.fails) {
      ASSERT_TRUE(reply.ok()) << reply.status().message();
      EXPECT_EQ(readAll(**reply).bytes, "late");
      continue;
    }
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.status().code(), Code::kTimeout)
        << reply.status().message();
    EXPECT_GE(took, settings.tlsHandshakeTimeout - milliseconds(100));
    EXPECT_LT(took, settings.tlsHandshakeTimeout + seconds(5));
  }
  EXPECT_EQ(recordingOf(stalled).connectTargets.size(), 1u);
}

TEST_F(HttpsClientProxy, SlowTlsHandshakeFailsAtTheDefaultLimit) {
  if (runningUnderWine()) GTEST_SKIP() << kLateConnectNotice;
  ASSERT_OPEN(fake, R"({"handshake": "stall"})");
  HttpsClientSettings settings = settingsFor(fake);
  ASSERT_EQ(settings.tlsHandshakeTimeout, seconds(10));
  std::shared_ptr<HttpsClient> client = newHttpsClient(settings);
  HttpsRequest request = get(fake.url("/api/board"));
  const Clock::duration took = timeToTimeOut(*client, request);
  EXPECT_GE(took, seconds(10) - milliseconds(100));
  // Well before the call's own 14 seconds.
  EXPECT_LT(took, seconds(13));
}

// The call's limit holds while a proxy refuses the tunnel, however long
// the refusal's body or head: the whole call is bounded, the tunnel
// included.
TEST_F(HttpsClientProxy, ProxyRefusalWithALongBodyEndsAtTheLimit) {
  for (const char* proxy :
       {R"({"status": 407, "bodyBytes": 50000000})",
        R"({"status": 407, "endless": true})",
        R"({"status": 407, "endless": true, "chunked": true})",
        R"({"status": 502, "endless": true, "chunked": true})",
        R"({"status": 407, "headerFlood": true})",
        R"({"status": 200, "headerFlood": true})"}) {
    SCOPED_TRACE(proxy);
    ASSERT_OPEN(fake, std::string(R"({"proxy": )") + proxy +
                          R"(, "default": {"body": "x"}})");
    setEnvironmentVariable("HTTPS_PROXY", fake.proxyUrl());
    HttpsClientSettings settings = settingsFor(fake);
    settings.callTimeout = kShortLimit;
    std::shared_ptr<HttpsClient> client = newHttpsClient(settings);
    HttpsRequest request =
        get("https://" + fake.serviceHosts().at(0) + "/api/board");
    const Clock::time_point start = Clock::now();
    Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(reply.ok());
    EXPECT_LT(took, kShortLimit + seconds(3));
    EXPECT_TRUE(recordingOf(fake).requests.empty());
  }
}

TEST_F(HttpsClientProxy, ProxyThatRefusesTheTunnelFailsTheCall) {
  ASSERT_OPEN(fake, R"({"proxy": {"status": 403}, "default": {"body": "x"}})");
  setEnvironmentVariable("https_proxy", fake.proxyUrl());  // lower case only
  std::shared_ptr<HttpsClient> client = newHttpsClient(settingsFor(fake));
  HttpsRequest request =
      get("https://" + fake.serviceHosts().at(0) + "/api/board");
  Result<std::unique_ptr<HttpsReply>> reply = client->send(request);
  EXPECT_FALSE(reply.ok());
  Recording recording = recordingOf(fake);
  EXPECT_EQ(recording.connectTargets.size(), 1u);
  EXPECT_TRUE(recording.requests.empty());
}

}  // namespace
}  // namespace upstream
