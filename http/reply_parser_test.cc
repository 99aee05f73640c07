/*
 * Feeds reply texts to ReplyParser and checks what it reports. parse() plays the client: it puts
 * bytes until the parser is done or refuses them, signals the end of the stream when the text runs
 * out, and gathers the outcome in a Parsed. The table tests run each case twice, in steps of
 * bytesWanted() and in one piece, so that a result that depends on how the bytes were split shows
 * up.
 */
#include "http/reply_parser.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "http/request_parser.h"

namespace http {
namespace {

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

struct Parsed {
  platform::Status status;
  int code = 0;
  std::string contentType;
  std::string body;
  std::uint64_t bodyBytes = 0;
  bool done = false;
  std::size_t used = 0;  // bytes taken from the stream before done
};

// Reads `bytes` as a client reads a connection. By bytesWanted: never
// more than the parser says the reply still holds, so `used` shows where
// the parser believes the reply ends. Or all at once: the parser then
// leaves whatever follows the reply alone. The end of `bytes` is the end
// of the stream.
Parsed parse(std::string_view bytes, bool byWanted, bool toHead = false,
             std::size_t keep = kAll, std::size_t maxHead = 1024) {
  ReplyParser parser(maxHead, keep, toHead);
  Parsed out;
  while (!parser.done()) {
    // Looked at before each put, so an empty stream goes straight to putEnd(), while a reply that
    // is complete with its last byte leaves the loop without it.
    if (out.used == bytes.size()) {
      out.status = parser.putEnd();
      break;
    }
    const std::size_t n =
        byWanted ? std::min(parser.bytesWanted(), bytes.size() - out.used)
                 : bytes.size() - out.used;
    // A want of 0 before the parser is done would make no progress, and this loop would not end.
    EXPECT_GT(n, 0u);
    out.status = parser.put(bytes.substr(out.used, n));
    out.used += n;
    // After a refusal the values below are whatever the parser had gathered up to then.
    if (!out.status.ok()) break;
  }
  out.code = parser.status();
  out.contentType = std::string(parser.fields().get("Content-Type"));
  out.body = parser.body();
  out.bodyBytes = parser.bodyBytes();
  out.done = parser.done();
  return out;
}

TEST(ReplyParser, FramesTheBodyAsTheHeadSaysAndStopsAtItsEnd) {
  // Follows each reply on its connection: a reader by bytesWanted never
  // takes any of it.
  constexpr std::string_view kNext = "HTTP/1.1 204 No Content\r\n\r\n";
  struct Case {
    std::string_view name;
    std::string reply;
    bool toHead;
    int code;
    std::string body;
    bool endsWithStream = false;  // framed by the end of the stream
  };
  // Chunk sizes are hexadecimal, so "400" announces the 1024 bytes after it. The HEAD and 304 rows
  // declare 5 bytes that never come: a parser that waited for them would take the start of kNext
  // as the body.
  const Case cases[] = {
      {"declared length",
       "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n"
       "Content-Length: 5\r\n\r\nhello",
       false, 200, "hello"},
      {"empty declared length",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, 404, ""},
      {"chunks, with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;x=\"a b\"\r\nhello\r\n1\r\n!\r\n0\r\nX-T: 1\r\n\r\n",
       false, 200, "hello!"},
      {"chunks, long ones",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "400\r\n" +
           std::string(1024, 'x') + "\r\n0\r\n\r\n",
       false, 200, std::string(1024, 'x')},
      {"HEAD: the declared length, no body",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, 200, ""},
      {"304: no body whatever is declared",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", false, 304,
       ""},
      {"no length: the end of the stream ends it",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", false, 200,
       "to the end", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool byWanted : {true, false}) {
      SCOPED_TRACE(byWanted ? "by bytesWanted" : "all at once");
      // Nothing can follow a reply that the end of the stream frames, as kNext would count as its
      // body.
      const std::string stream =
          c.reply + (c.endsWithStream ? "" : std::string(kNext));
      const Parsed p = parse(stream, byWanted, c.toHead);
      EXPECT_TRUE(p.status.ok()) << p.status.message();
      EXPECT_TRUE(p.done);
      EXPECT_EQ(p.code, c.code);
      EXPECT_EQ(p.body, c.body);
      EXPECT_EQ(p.bodyBytes, c.body.size());
      // Fed all at once, used covers kNext as well, so only the reader by bytesWanted shows where
      // the reply ended.
      if (byWanted) {
        EXPECT_EQ(p.used, c.reply.size());
      }
    }
  }
  // The table has no column for fields, so the first row is parsed again to check one.
  const Parsed css = parse(cases[0].reply, true);
  EXPECT_EQ(css.contentType, "text/css");
}

// With 4 bytes to keep, "abcdef" fills the body with "abcd"; its last 2 bytes and the 4 of "ghij"
// are only counted, which makes 6 + 4 = 10.
TEST(ReplyParser, KeepsTheFirstBytesAndCountsTheRest) {
  const Parsed p = parse(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "6\r\nabcdef\r\n4\r\nghij\r\n0\r\n\r\n",
      false, false, 4);
  EXPECT_TRUE(p.done);
  EXPECT_EQ(p.body, "abcd");
  EXPECT_EQ(p.bodyBytes, 10u);
}

TEST(ReplyParser, RefusesWhatIsNoReplyOrPastItsBounds) {
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string_view name;
    std::string stream;  // then the stream ends
    platform::Code code;
    std::string_view message;  // a part of it
  };
  // parse() leaves maxHead at 1024, which the 2000 bytes in the head and trailer rows exceed. The
  // long chunk line goes by maxChunkLineBytes instead: "1;" and that many more bytes are 2 over it
  // before the line even ends.
  const Case cases[] = {
      {"nothing", "", platform::Code::kClosed,
       "the connection closed unanswered"},
      {"a head cut off", "HTTP/1.1 200 OK\r\nContent-",
       platform::Code::kInvalid, "the reply ended early (partial message)"},
      {"a body short of its length",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc",
       platform::Code::kInvalid, "the reply ended early"},
      {"chunks without their last", chunked + "3\r\nabc\r\n",
       platform::Code::kInvalid, "the reply ended early"},
      {"a request", "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
       platform::Code::kInvalid, ""},
      {"a status of letters", "HTTP/1.1 2x0 OK\r\n\r\n",
       platform::Code::kInvalid, ""},
      {"a field without a colon", "HTTP/1.1 200 OK\r\nno colon\r\n\r\n",
       platform::Code::kInvalid, ""},
      {"a head past its bound",
       "HTTP/1.1 200 OK\r\nX: " + std::string(2000, 'x') + "\r\n\r\n",
       platform::Code::kInvalid, "header limit"},
      {"a chunk line past its bound",
       chunked + "1;" + std::string(maxChunkLineBytes, 'e') + "\r\nx\r\n",
       platform::Code::kInvalid, "chunk line too long"},
      {"a chunk extension's quote left open",
       chunked + "1;x=\"open\r\nx\r\n0\r\n\r\n", platform::Code::kInvalid,
       "bad chunk extension"},
      {"trailers past their bound",
       chunked + "0\r\nX-T: " + std::string(2000, 't') + "\r\n\r\n",
       platform::Code::kInvalid, "trailers too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool byWanted : {true, false}) {
      SCOPED_TRACE(byWanted ? "by bytesWanted" : "all at once");
      const Parsed p = parse(c.stream, byWanted);
      // A refused or cut-off reply must not pass for a finished one, so done() stays false along
      // with the error.
      EXPECT_FALSE(p.done);
      EXPECT_EQ(p.status.code(), c.code) << p.status.message();
      // find() of an empty text gives 0, so the rows with no message accept any wording; theirs
      // comes from Beast.
      EXPECT_NE(p.status.message().find(c.message), std::string::npos)
          << p.status.message();
    }
  }
}

}  // namespace
}  // namespace http
