/*
 * Checks the pure functions that turn a raw response head into header lines and decide how the
 * reply's body is framed. Each test walks a table of named cases, builds the input from the row,
 * calls one function and compares the whole result, so order, repeats and missing lines count as
 * well as values. The framing test also edits one reply in place. Nothing here opens a connection
 * or shares state between tests.
 */
#include "upstream/http_header_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace upstream {
namespace {

// The lines as tables write them; the functions take them as http::Headers.
using Lines = std::vector<http::HeaderLine>;

// Covers both line endings, folds, dropped lines and the end of the block. In the fold case "one",
// "  two" and "\tthree" give "one two three": the white space that starts a continuation, however
// long, becomes one space. A fold after a dropped line goes with it.
TEST(SplitHeaderBlock, KeepsEveryLineInOrderWithoutTheStatusLine) {
  struct Case {
    const char* name;
    std::string block;
    Lines want;
  };
  // The second row has no closing empty line, so the end of the text must end the block too, with
  // "X-B" still kept.
  const Case cases[] = {
      {"each Set-Cookie on its own",
       "HTTP/1.1 200 OK\r\n"
       "Content-Type: text/html\r\n"
       "Set-Cookie: a=1; Path=/; Secure\r\n"
       "set-cookie: b=2, c=3; Expires=Wed, 21 Oct 2026 07:28:00 GMT\r\n"
       "\r\n",
       {{"Content-Type", "text/html"},
        {"Set-Cookie", "a=1; Path=/; Secure"},
        {"set-cookie", "b=2, c=3; Expires=Wed, 21 Oct 2026 07:28:00 GMT"}}},
      {"white space around values and empty values",
       "HTTP/1.1 204 No Content\r\nX-A:\t padded \t\r\nX-Empty:\r\nX-B:x\r\n",
       {{"X-A", "padded"}, {"X-Empty", ""}, {"X-B", "x"}}},
      {"colons inside the value stay",
       "HTTP/1.1 200 OK\r\nLocation: https://h:8443/p?q=a:b\r\n\r\n",
       {{"Location", "https://h:8443/p?q=a:b"}}},
      {"bare line feeds",
       "HTTP/1.1 200 OK\nA: 1\nB: 2\n\n",
       {{"A", "1"}, {"B", "2"}}},
      {"a folded line joins the one before",
       "HTTP/1.1 200 OK\r\nX-Long: one\r\n  two\r\n\tthree\r\nNext: n\r\n\r\n",
       {{"X-Long", "one two three"}, {"Next", "n"}}},
      {"lines that are no header are dropped, and so is their fold",
       "HTTP/1.1 200 OK\r\nno colon here\r\n  fold of nothing\r\n"
       ": no name\r\nBad Name: x\r\nGood: y\r\n\r\n",
       {{"Good", "y"}}},
      {"the block ends at the empty line",
       "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nB: 2\r\n",
       {{"A", "1"}}},
      {"status line only", "HTTP/2 404\r\n\r\n", {}},
      {"nothing at all", "", {}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, which would otherwise point at the same line for every
    // case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitHeaderBlock(c.block).lines(), c.want);
  }
}

// Two gzip lines count as two codings, so they give false just as "gzip, br" does.
TEST(DecodedFraming, OnlyOneGzipCodingCountsAndItsFramingIsDropped) {
  struct Case {
    const char* name;
    Lines headers;
    bool gzip;
  };
  const Case cases[] = {
      {"gzip", {{"Content-Encoding", "gzip"}}, true},
      {"any case, padded", {{"content-encoding", " GZip "}}, true},
      {"none", {{"Content-Type", "application/json"}}, false},
      {"another coding", {{"Content-Encoding", "br"}}, false},
      {"two codings", {{"Content-Encoding", "gzip, br"}}, false},
      {"two lines",
       {{"Content-Encoding", "gzip"}, {"Content-Encoding", "gzip"}},
       false},
      {"x-gzip is not asked for", {{"Content-Encoding", "x-gzip"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isGzipCoded(http::Headers(c.headers)), c.gzip);
  }

  // The two names to drop differ in case and stand between lines that must stay, and
  // "X-Content-Length-Hint" shows that a name has to match as a whole, not in part.
  http::Headers reply({{"Content-Type", "application/json"},
                       {"content-length", "120"},
                       {"Set-Cookie", "a=1"},
                       {"Content-Encoding", "gzip"},
                       {"Set-Cookie", "b=2"},
                       {"X-Content-Length-Hint", "7"}});
  dropDecodedFraming(reply);
  EXPECT_EQ(reply.lines(), (Lines{{"Content-Type", "application/json"},
                                  {"Set-Cookie", "a=1"},
                                  {"Set-Cookie", "b=2"},
                                  {"X-Content-Length-Hint", "7"}}));
}

// Status and "Transfer-Encoding" outrank the lengths: "1" and "2" disagree, yet next to "chunked"
// the result is nullopt and not an error.
TEST(DeclaredBodyLength, OnlyAReplyThatMustHaveThatManyBytes) {
  // nullopt: no length to reach; kInvalid: no framing to trust.
  constexpr std::uint64_t kInvalid = ~std::uint64_t{0};
  struct Case {
    const char* name;
    Lines headers;
    int status;
    // Holds one of three outcomes: a length, nullopt or the kInvalid marker. The marker is the
    // largest 64-bit value, so no row can expect that number as a real length.
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"plain", {{"Content-Length", "10000"}}, 200, 10000},
      {"any case, padded", {{"content-length", " 7 "}}, 500, 7},
      {"zero", {{"Content-Length", "0"}}, 200, 0},
      {"said twice alike",
       {{"Content-Length", "42"}, {"Content-Length", "42, 42"}},
       200,
       42},
      {"said twice unlike",
       {{"Content-Length", "2"}, {"Content-Length", "40"}},
       200,
       kInvalid},
      {"a list unlike", {{"Content-Length", "2, 40"}}, 200, kInvalid},
      {"a list with a hole", {{"Content-Length", "2,,2"}}, 200, kInvalid},
      {"none", {{"Content-Type", "text/plain"}}, 200, std::nullopt},
      {"chunked wins",
       {{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}},
       200,
       std::nullopt},
      {"chunked wins over lengths unlike",
       {{"Content-Length", "1"},
        {"Content-Length", "2"},
        {"Transfer-Encoding", "chunked"}},
       200,
       std::nullopt},
      {"negative", {{"Content-Length", "-1"}}, 200, kInvalid},
      {"not a number", {{"Content-Length", "12a"}}, 200, kInvalid},
      {"empty", {{"Content-Length", ""}}, 200, kInvalid},
      {"too big",
       {{"Content-Length", "99999999999999999999999"}},
       200,
       kInvalid},
      {"204", {{"Content-Length", "10"}}, 204, std::nullopt},
      {"304", {{"Content-Length", "10"}}, 304, std::nullopt},
      {"1xx", {{"Content-Length", "10"}}, 101, std::nullopt},
      {"302 has its body", {{"Content-Length", "13"}}, 302, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Result<std::optional<std::uint64_t>> got =
        declaredBodyLength(http::Headers(c.headers), c.status);
    // An empty optional never equals a value, so nullopt rows take the other branch.
    if (c.want == kInvalid) {
      // ASSERT and not EXPECT: it leaves the test at once, so status() is read only from a failed
      // result, and below *got only from a good one.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status().code(), platform::Code::kInvalid);
    } else {
      ASSERT_TRUE(got.ok()) << got.status().message();
      // Compares optionals, so a declared length of 0 and no length at all stay distinct.
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace upstream
