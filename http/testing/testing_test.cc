// The socket-free seams: the recorder must show a reply exactly as the
// server frames it, and the builder must hand over a request exactly as
// the server parses it, or tests built on them prove nothing.
#include "http/testing/testing.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/test_temp_dir.h"

namespace http::testing {
namespace {

// Reads a body until it ends or fails. The bytes before an error are still returned, and the
// status goes to `end`; a caller that passes none cannot tell an error from the body's end.
std::string readAll(BodyReader& body, platform::Status* end = nullptr) {
  std::string out;
  char buf[3];  // small, so that a body takes many reads
  for (;;) {
    platform::Result<std::size_t> n = body.read(buf, sizeof buf);
    if (!n.ok()) {
      if (end != nullptr) *end = n.status();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(ReplyRecorder, FramesAsTheServerDoes) {
  // 600 bytes are more than the server holds back to work out a length itself, so the cases below
  // expect chunks, or a close on HTTP/1.0. The bodies of 2 and 5 bytes get a Content-Length.
  const std::string longBody(600, 'x');
  struct Case {
    std::string_view name;
    std::string method = "GET";
    int version = 11;
    std::function<void(ResponseWriter&)> handler;
    std::string wantBody;  // as the client reads it
    // In this field and the next two, nullopt means that the reply must not carry the header, not
    // that it goes unchecked.
    std::optional<std::string> length = std::nullopt;
    std::optional<std::string> encoding = std::nullopt;
    std::optional<std::string> connection = std::nullopt;
    bool keptOpen = true;
  };
  const Case cases[] = {
      {"short body gets its length", "GET", 11,
       [](ResponseWriter& w) { (void)w.write("hello"); }, "hello", "5"},
      {"long body is chunked", "GET", 11,
       [&](ResponseWriter& w) { (void)w.write(longBody); }, longBody,
       std::nullopt, "chunked"},
      {"HTTP/1.0 long body ends with the connection", "GET", 10,
       [&](ResponseWriter& w) { (void)w.write(longBody); }, longBody,
       std::nullopt, std::nullopt, "close", false},
      {"HTTP/1.0 short body keeps the connection", "GET", 10,
       [](ResponseWriter& w) { (void)w.write("hi"); }, "hi", "2", std::nullopt,
       "keep-alive"},
      {"HEAD: the length of what was written, no body", "HEAD", 11,
       [](ResponseWriter& w) { (void)w.write("hello"); }, "", "5"},
      {"declared length caps the body", "GET", 11,
       [](ResponseWriter& w) {
         // Of the six bytes written next, the length lets "abc" through and that write still
         // succeeds. The write after it finds no room left and is refused.
         w.header().set("Content-Length", "3");
         EXPECT_TRUE(w.write("abcdef").ok());  // cut to the length
         EXPECT_EQ(w.write("g").code(), platform::Code::kInvalid);
       },
       "abc", "3"},
      {"304 takes no body", "GET", 11,
       [](ResponseWriter& w) {
         w.writeHeader(304);
         EXPECT_EQ(w.write("x").code(), platform::Code::kInvalid);
       },
       ""},
      {"too-large mark closes", "POST", 11,
       [](ResponseWriter& w) {
         // The request would let the connection stay open; the mark alone makes the reply say
         // close.
         w.markRequestTooLarge();
         w.writeHeader(413);
       },
       "", "0", std::nullopt, "close", false},
      {"handler's Connection: close", "GET", 11,
       [](ResponseWriter& w) { w.header().set("Connection", "Close"); }, "",
       "0", std::nullopt, "close", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestBuilder builder(c.method, "/");
    builder.version(c.version).header("Host", "h");
    // HTTP/1.0 closes by default, so the request has to ask for keep-alive. The long-body case
    // shows that asking is not enough when only the close can end the body.
    if (c.version == 10) builder.header("Connection", "keep-alive");
    ReplyRecorder w(builder.build());
    c.handler(w);
    const Response& r = w.sent();
    EXPECT_EQ(r.header("Content-Length"), c.length);
    EXPECT_EQ(r.header("Transfer-Encoding"), c.encoding);
    EXPECT_EQ(r.header("Connection"), c.connection);
    EXPECT_TRUE(r.header("Date").has_value());
    // A mismatch prints just the size, where EXPECT_EQ would print both bodies.
    EXPECT_TRUE(r.body == c.wantBody) << r.body.size();
    EXPECT_EQ(w.keptOpen(), c.keptOpen);
  }

  // The peer would wait for bytes the handler never wrote.
  ReplyRecorder shortOfLength;
  // Nine bytes are promised and three written, so the reply ends six short. The connection cannot
  // be kept, or the peer would take the next reply's first bytes for the rest of this body.
  shortOfLength.header().set("Content-Length", "9");
  EXPECT_TRUE(shortOfLength.write("abc").ok());
  // The macro wants exactly one failure with this text. The keptOpen() call below reuses the ended
  // reply, so it does not raise the failure again.
  EXPECT_NONFATAL_FAILURE(shortOfLength.sent(), "body cut short");
  EXPECT_FALSE(shortOfLength.keptOpen());
}

TEST(ReplyRecorder, RecordsStatusHeaderAtTheStatusBodyFilesAndMark) {
  platform::TestTempDir dir;
  const std::string path = dir / "reply.bin";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(platform::TestTempDir::fsPath(path), std::ios::binary)
      << "0123456789";
  platform::Result<platform::ReadFile> file = platform::ReadFile::open(path);
  ASSERT_TRUE(file.ok()) << file.status().message();

  ReplyRecorder w;
  EXPECT_EQ(w.status(), 0);
  // Six is the four bytes of the file range and the two written after it.
  w.header().set("Content-Length", "6");
  w.header().set("X-Before", "1");
  w.writeHeader(206);
  w.header().set("X-After", "2");  // too late to count
  w.writeHeader(500);              // only the first status counts
  // Offset 2 and length 4 pick "2345" out of the ten digits.
  EXPECT_TRUE(w.writeFile(*file, 2, 4).ok());
  EXPECT_TRUE(w.write("ab").ok());
  w.markRequestTooLarge();
  EXPECT_EQ(w.status(), 206);
  EXPECT_EQ(w.headers().get("X-Before"), "1");
  EXPECT_FALSE(w.headers().has("X-After"));
  EXPECT_EQ(w.body(), "2345ab");
  EXPECT_TRUE(w.tooLarge());
  const Response& r = w.sent();
  EXPECT_EQ(r.statusLine, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(r.body, "2345ab");
  EXPECT_EQ(r.raw.substr(r.raw.size() - 6), "2345ab");

  ReplyRecorder empty;
  // The 200 is supplied by the reply as it finishes, not through the recorder's writeHeader(), so
  // the recorder's own status stays 0.
  EXPECT_EQ(empty.sent().statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(empty.status(), 0);  // the handler set nothing
}

TEST(RequestBuilder, ParsesAsTheServerDoes) {
  // In the path, %C3%A9 becomes two UTF-8 bytes and %2f becomes a slash; rawPath keeps the
  // escapes, so an escaped slash can still be told from a real one. The query is left undecoded.
  RequestBuilder get("GET", "/caf%C3%A9/a%2fb?x=%41&y");
  get.header("Host", "127.0.0.1:8").header("Sec-Fetch-Site", " same-origin ");
  Request& r = get.build();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.host, "127.0.0.1:8");
  EXPECT_EQ(r.path, "/caf\xc3\xa9/a/b");
  EXPECT_EQ(r.rawPath, "/caf%C3%A9/a%2fb");
  EXPECT_EQ(r.rawQuery, "x=%41&y");
  EXPECT_FALSE(r.hasScheme);
  EXPECT_EQ(r.header.get("sec-fetch-site"), "same-origin");
  EXPECT_FALSE(r.hasBody);
  EXPECT_EQ(readAll(*r.body), "");

  RequestBuilder absolute("GET", "http://example.test:1/p");
  // HTTP/1.0 does not require a Host header, and here the host comes from the absolute target.
  Request& a = absolute.version(10).build();
  EXPECT_TRUE(a.hasScheme);
  EXPECT_EQ(a.host, "example.test:1");
  EXPECT_EQ(a.version, 10);

  RequestBuilder post("POST", "/api/x");
  Request& p = post.header("Host", "h").body("{\"a\":1}").build();
  EXPECT_EQ(p.contentLength, 7u);
  EXPECT_TRUE(p.hasBody);
  EXPECT_EQ(p.header.get("Content-Length"), "7");
  EXPECT_EQ(readAll(*p.body), "{\"a\":1}");

  RequestBuilder chunked("POST", "/");
  // The chunks of 3 and 2 bytes give "abcde"; the extension after the semicolon and the trailer
  // "T: 1" are not part of the body.
  Request& c = chunked.header("Host", "h")
                   .header("Transfer-Encoding", "chunked")
                   .body("3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nT: 1\r\n\r\n")
                   .build();
  EXPECT_EQ(c.contentLength, std::nullopt);
  EXPECT_EQ(readAll(*c.body), "abcde");

  RequestBuilder cut("POST", "/");
  // The given length of 5 keeps the builder from adding its own 2, so the body ends three bytes
  // early: "ab" is delivered, then an error in place of the end.
  Request& k =
      cut.header("Host", "h").header("Content-Length", "5").body("ab").build();
  platform::Status end;
  EXPECT_EQ(readAll(*k.body, &end), "ab");
  EXPECT_EQ(end.code(), platform::Code::kClosed);
}

TEST(RequestBuilder, RefusesWhatTheServerRefuses) {
  EXPECT_NONFATAL_FAILURE(
      {
        RequestBuilder b("GET", "/");
        b.header("Host", "a").header("Host", "b").build();
      },
      "too many Host headers");
  // The builder defaults to HTTP/1.1, where Host is required.
  EXPECT_NONFATAL_FAILURE(RequestBuilder("GET", "/").build(),
                          "missing required Host header");
  // 'z' is no hex digit. The head itself parses, so the refusal comes from the later step,
  // requestFromParsedHead, as the message shows.
  EXPECT_NONFATAL_FAILURE(
      {
        RequestBuilder b("GET", "/%zz");
        b.header("Host", "h").build();
      },
      "the server refuses this request");
  // This one is refused by the parser already, hence "this head" and not "this request".
  EXPECT_NONFATAL_FAILURE(
      {
        RequestBuilder b("POST", "/");
        b.header("Host", "h").header("Transfer-Encoding", "gzip").build();
      },
      "the server refuses this head");
}

}  // namespace
}  // namespace http::testing
