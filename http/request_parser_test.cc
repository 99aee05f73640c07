#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

constexpr std::string_view kChunkedHead =
    "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

struct Decoded {
  platform::Status status;
  std::string body;
  bool done = false;
  std::size_t largestHeld = 0;  // undecoded bytes held at once
};

// Feeds `body` as a connection does: bytes arrive `piece` at a time into
// one buffer, and whatever the parser leaves stays for the next call.
Decoded decode(std::string_view body, std::size_t piece,
               std::size_t maxTrailerBytes = 20480) {
  RequestParser parser(maxTrailerBytes);
  Decoded out;
  out.status = parser.parseHeader(kChunkedHead);
  if (!out.status.ok()) return out;
  std::string buffer;
  std::size_t fed = 0;
  while (!parser.bodyDone()) {
    char chunk[64];
    platform::Result<RequestParser::BodyStep> step =
        parser.parseBody(buffer, chunk, sizeof chunk);
    if (!step.ok()) {
      out.status = step.status();
      return out;
    }
    out.body.append(chunk, step->produced);
    buffer.erase(0, step->consumed);
    if (step->consumed == 0 && step->produced == 0) {
      if (fed == body.size()) break;  // needs more than there is
      const std::size_t n = std::min(piece, body.size() - fed);
      buffer.append(body.substr(fed, n));
      fed += n;
      out.largestHeld = std::max(out.largestHeld, buffer.size());
    }
  }
  out.done = parser.bodyDone();
  return out;
}

TEST(RequestParser, ChunkLineAndTrailerBoundsHoldHoweverBytesArrive) {
  // A size line of exactly `n` bytes before its CRLF.
  auto line = [](std::size_t n) { return "1;" + std::string(n - 2, 'e'); };
  // A trailer block of exactly `n` bytes, its blank line included.
  auto trailers = [](std::size_t n) {
    return "X-T: " + std::string(n - 9, 't') + "\r\n\r\n";
  };
  struct Case {
    std::string_view name;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"size line at the bound", line(maxChunkLineBytes) + "\r\nx\r\n0\r\n\r\n",
       true},
      {"size line one byte over",
       line(maxChunkLineBytes + 1) + "\r\nx\r\n0\r\n\r\n", false},
      {"second size line one byte over",
       "1\r\nx\r\n" + line(maxChunkLineBytes + 1) + "\r\nx\r\n0\r\n\r\n",
       false},
      {"last-chunk line at the bound",
       "0;" + std::string(maxChunkLineBytes - 2, 'e') + "\r\n\r\n", true},
      {"last-chunk line one byte over",
       "0;" + std::string(maxChunkLineBytes - 1, 'e') + "\r\n\r\n", false},
      {"trailers at the bound", "1\r\nx\r\n0\r\n" + trailers(20480), true},
      {"trailers one byte over", "1\r\nx\r\n0\r\n" + trailers(20481), false},
      {"long zero size, no trailers", "00000\r\n\r\n", true},
      // The last chunk first: Beast 1.74, offered its line before the
      // blank line after it, asserts on the next offer.
      {"an empty body", "0\r\n\r\n", true},
      {"an empty body with a trailer", "0\r\nX-T: 1\r\n\r\n", true},
      {"quoted extension closed", "1;x=\"a;b\\\"c\"\r\nx\r\n0\r\n\r\n", true},
      {"quoted extension left open", "1;x=\"abc\r\nx\r\n0\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.body.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " +
                   std::to_string(piece));
      const Decoded d = decode(c.body, piece);
      EXPECT_EQ(d.status.ok(), c.ok) << d.status.message();
      if (c.ok) {
        EXPECT_TRUE(d.done);
        EXPECT_EQ(d.body.size(), d.body.empty() ? 0u : 1u);
      }
    }
  }
}

TEST(RequestParser, EndlessChunkLineOrTrailersFailWithLittleHeld) {
  const std::string endless[] = {
      "1;" + std::string(1 << 20, 'e'),
      "0\r\n" + std::string(1 << 20, 't'),
      [] {
        std::string s = "1\r\nx\r\n0\r\n";
        while (s.size() < (1 << 20)) s += "X-T: t\r\n";
        return s;
      }(),
      // An open quote: the line has its CRLF, the quote never closes.
      "5;x=\"abc\r\nhello\r\n0\r\n\r\n" + std::string(1 << 20, 'a'),
  };
  for (const std::string& body : endless) {
    SCOPED_TRACE(body.substr(0, 12));
    const Decoded d = decode(body, 16384);
    EXPECT_EQ(d.status.code(), platform::Code::kInvalid);
    EXPECT_LE(d.largestHeld, 20480u + maxChunkLineBytes + 16384);
  }
}

TEST(RequestParser, TransferEncodingMustEndInChunked) {
  struct Case {
    std::string_view fields;
    bool ok;
  };
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: Chunked\r\n", true},
      {"Transfer-Encoding: chunked, identity\r\n", false},
      {"Transfer-Encoding: chunked, chunked\r\n", false},  // Beast: not chunked
      {"Transfer-Encoding: identity\r\n", false},
      {"Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", false},
      {"Content-Length: 3\r\nTransfer-Encoding: gzip\r\n", false},
      {"Transfer-Encoding: \r\nContent-Length: 3\r\n", false},
      {"Content-Length: 3\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    RequestParser parser;
    const std::string head =
        "POST / HTTP/1.1\r\nHost: h\r\n" + std::string(c.fields) + "\r\n";
    EXPECT_EQ(parser.parseHeader(head).ok(), c.ok);
  }
}

}  // namespace
}  // namespace http
