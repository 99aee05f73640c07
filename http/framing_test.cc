/*
 * Pins the framing and connection decisions row by row, and the rendered reply heads byte for
 * byte. Most tables start from the default values of the fact structs and name just the fields a
 * row changes, so changing a default in the header changes what many rows mean. The header tests
 * compare complete line lists or strings, which makes order and spacing part of the expectation.
 */
#include "http/framing.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(ChooseFraming, ByStatusMethodVersionLengthAndHandlerState) {
  struct Case {
    std::string_view name;
    FramingFacts facts;
    Framing want;
  };
  // Unnamed fields mean status 200, HTTP/1.1, not HEAD, nothing declared and a handler still
  // running. The "long body" rows are chunked or run until close because handlerDone is false, not
  // because 512 bytes were written; chooseFraming does not look at that threshold. A declared 0 is
  // a present value and gives kDeclared, while an empty finished reply without one gives kLength,
  // or kNone for HEAD.
  const Case cases[] = {
      {"204",
       {.status = 204, .declared = 5, .handlerDone = true},
       Framing::kNone},
      {"304", {.status = 304, .written = 3}, Framing::kNone},
      {"101", {.status = 101, .handlerDone = true}, Framing::kNone},
      {"declared", {.declared = 5}, Framing::kDeclared},
      {"declared zero, done",
       {.declared = 0, .handlerDone = true},
       Framing::kDeclared},
      {"declared on HEAD",
       {.head = true, .declared = 5, .handlerDone = true},
       Framing::kDeclared},
      {"short body, done",
       {.handlerDone = true, .written = 5},
       Framing::kLength},
      {"nothing, done", {.handlerDone = true}, Framing::kLength},
      {"HEAD of nothing", {.head = true, .handlerDone = true}, Framing::kNone},
      {"HEAD of something",
       {.head = true, .handlerDone = true, .written = 9},
       Framing::kLength},
      {"long body, 1.1", {.written = 512}, Framing::kChunked},
      {"long body, 1.0", {.version = 10, .written = 512}, Framing::kUntilClose},
      {"short body, 1.0, done",
       {.version = 10, .handlerDone = true, .written = 5},
       Framing::kLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseFraming(c.facts), c.want);
  }
}

TEST(DeclaredLength, OnlyTheFirstValueExactlyAsSet) {
  struct Case {
    std::vector<HeaderLine> lines;
    std::optional<std::uint64_t> want;
  };
  // The twenty-digit value would fit in 64 unsigned bits, yet it must declare nothing: the
  // accepted range is narrower than the result type.
  const Case cases[] = {
      {{{"Content-Length", "5"}}, 5},
      {{{"content-length", "0"}}, 0},
      {{{"Content-Length", "5"}, {"Content-Length", "7"}}, 5},
      // The value goes out as set: padding or signs declare nothing, so
      // the server's own length replaces them.
      {{{"Content-Length", " 5"}}, std::nullopt},
      {{{"Content-Length", "5 "}}, std::nullopt},
      {{{"Content-Length", "+5"}}, std::nullopt},
      {{{"Content-Length", "12345678901234567890"}}, std::nullopt},
      {{{"Content-Length", ""}}, std::nullopt},
      {{{"X-Length", "5"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row by its first line, so each row needs at least one.
    SCOPED_TRACE(c.lines.front().first + ": '" + c.lines.front().second + "'");
    EXPECT_EQ(declaredLength(Headers(c.lines)), c.want);
  }
}

TEST(RequestWantsKeepAlive, ByVersionAndConnectionTokens) {
  struct Case {
    int version;
    std::vector<HeaderLine> lines;
    bool want;
  };
  const Case cases[] = {
      {11, {}, true},
      {11, {{"Connection", "close"}}, false},
      {11, {{"connection", "Upgrade, CLOSE"}}, false},
      {11, {{"Connection", "keep-alive"}, {"Connection", " close "}}, false},
      {11, {{"Connection", "closed"}}, true},
      {10, {}, false},
      {10, {{"Connection", "Keep-Alive"}}, true},
      {10, {{"Connection", "foo,keep-alive"}}, true},
  };
  for (const Case& c : cases) {
    // Rows with the same version and number of lines share a trace; the expected value helps to
    // tell them apart.
    SCOPED_TRACE(testing::Message() << c.version << " " << c.lines.size());
    EXPECT_EQ(requestWantsKeepAlive(c.version, Headers(c.lines)), c.want);
  }
}

TEST(PlanUnreadBody, DrainsOnlyASmallRestOfABodyBeingRead) {
  struct Case {
    std::string_view name;
    RequestBodyFacts facts;
    UnreadBody want;
  };
  // The two bound rows sit on either side of the limit: 262144 - 1 leaves 262143 and drains,
  // 262145 - 1 leaves 262144 and closes. The row that never started has just 10 bytes to go and
  // still closes, because the size of the rest does not matter there. A missing contentLength
  // stands for a chunked body.
  const Case cases[] = {
      {"no body", {}, UnreadBody::kSettled},
      {"read to the end",
       {.hasBody = true, .done = true, .tooLarge = true},
       UnreadBody::kSettled},
      {"marked too large",
       {.hasBody = true, .started = true, .tooLarge = true},
       UnreadBody::kClose},
      {"failed",
       {.hasBody = true, .failed = true, .started = true},
       UnreadBody::kClose},
      {"never started: 100-continue never sent",
       {.hasBody = true, .contentLength = 10},
       UnreadBody::kClose},
      {"small rest",
       {.hasBody = true,
        .started = true,
        .contentLength = 100,
        .bytesRead = 10},
       UnreadBody::kDrain},
      {"rest just under the bound",
       {.hasBody = true,
        .started = true,
        .contentLength = kMaxDrainWireBytes,
        .bytesRead = 1},
       UnreadBody::kDrain},
      {"rest at the bound",
       {.hasBody = true,
        .started = true,
        .contentLength = kMaxDrainWireBytes + 1,
        .bytesRead = 1},
       UnreadBody::kClose},
      {"chunked: judged while draining",
       {.hasBody = true, .started = true},
       UnreadBody::kDrain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(planUnreadBody(c.facts), c.want);
  }
}

TEST(KeepAlive, HeaderAndEndOfReply) {
  struct Case {
    std::string_view name;
    KeepAliveFacts facts;
    bool want;
  };
  // The defaults all favour staying open, and each row that expects false changes a single fact,
  // so a failing row points at one term of the condition. A new reason to close needs a row of its
  // own.
  const Case cases[] = {
      {"plain", {}, true},
      {"client says close", {.requestWants = false}, false},
      {"body left unread", {.requestBodySettled = false}, false},
      {"too large", {.tooLarge = true}, false},
      {"stopping", {.stopping = true}, false},
      {"handler says close", {.replySaysClose = true}, false},
      {"ends with the connection", {.framing = Framing::kUntilClose}, false},
      {"chunked", {.framing = Framing::kChunked}, true},
      {"no body", {.framing = Framing::kNone}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keepAliveInHeader(c.facts), c.want);
  }

  struct EndCase {
    std::string_view name;
    ReplyEndFacts facts;
    bool want;
  };
  // The same scheme for the decision after the reply: one changed fact is enough to end the
  // connection, whatever the header promised.
  const EndCase ends[] = {
      {"as the header said", {}, true},
      {"header said close", {.headerKeptAlive = false}, false},
      {"send failed", {.sendFailed = true}, false},
      {"peer still waits for declared bytes", {.bodyShort = true}, false},
      {"request body failed after the header",
       {.requestBodyFailed = true},
       false},
  };
  for (const EndCase& c : ends) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mayKeepOpen(c.facts), c.want);
  }
}

TEST(FinishReplyHeader, ServerOwnedLinesByFraming) {
  const Seconds now{std::chrono::seconds(784111777)};
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  using Lines = std::vector<HeaderLine>;
  struct Case {
    std::string_view name;
    Lines given;
    Framing framing;
    bool keepAlive;
    int version;
    Lines want;
  };
  // The written length is 7 in all rows, so a "7" shows where the server's count was used. The
  // first row keeps its declared 3 in first place and loses its Transfer-Encoding, whereas under
  // kLength the old length is removed and the new one lands after "X". A date from the handler
  // stays even when it is not a date at all.
  const Case cases[] = {
      {"declared length stays in its place",
       {{"Content-Length", "3"}, {"X", "1"}, {"Transfer-Encoding", "gzip"}},
       Framing::kDeclared,
       true,
       11,
       {{"Content-Length", "3"}, {"X", "1"}, {"Date", date}}},
      {"length replaces the handler's, at the end",
       {{"Content-Length", " 3"}, {"X", "1"}},
       Framing::kLength,
       true,
       11,
       {{"X", "1"}, {"Content-Length", "7"}, {"Date", date}}},
      {"chunked",
       {{"Content-Length", "x"}},
       Framing::kChunked,
       true,
       11,
       {{"Transfer-Encoding", "chunked"}, {"Date", date}}},
      {"no body, the handler's date kept",
       {{"Date", "then"}, {"Content-Length", "9"}, {"Connection", "x"}},
       Framing::kNone,
       false,
       11,
       {{"Date", "then"}, {"Connection", "close"}}},
      {"HTTP/1.0 kept open says so",
       {},
       Framing::kLength,
       true,
       10,
       {{"Content-Length", "7"}, {"Date", date}, {"Connection", "keep-alive"}}},
      {"HTTP/1.1 kept open drops the handler's",
       {{"Connection", "keep-alive"}},
       Framing::kLength,
       true,
       11,
       {{"Content-Length", "7"}, {"Date", date}}},
      {"until close",
       {},
       Framing::kUntilClose,
       false,
       10,
       {{"Date", date}, {"Connection", "close"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object per row, since finishReplyHeader changes the header it is given.
    Headers h(c.given);
    finishReplyHeader(h, c.framing, 7, c.keepAlive, c.version, now);
    // Compares the lines as an ordered list, so a line that moves fails the row even if its text
    // is right.
    EXPECT_EQ(h.lines(), c.want);
  }
}

TEST(RenderReplyHead, StatusLineAndLinesWithoutBreaks) {
  const Headers h(std::vector<HeaderLine>{
      {"A", " padded "}, {"Bad", "x\r\nInjected: 1"}, {"B", "2"}});
  // Values are not trimmed: the two spaces after "A:" are the separator's and the value's own. The
  // "Bad" line is dropped whole while "B" after it survives. Its 3 + 14 + 4 = 21 bytes were
  // reserved, so this also checks that the head is cut to what was written.
  EXPECT_EQ(renderReplyHead(404, h),
            "HTTP/1.1 404 Not Found\r\nA:  padded \r\nB: 2\r\n\r\n");
  // A status without a reason phrase repeats its number in the text. With no header lines the size
  // is 9 + 3 + 1 + 15 + 2 + 2 = 32 bytes, filled exactly.
  EXPECT_EQ(renderReplyHead(299, Headers()),
            "HTTP/1.1 299 status code 299\r\n\r\n");
}

TEST(RawReply, TheServersRefusalsByteForByte) {
  EXPECT_EQ(rawReply("431 Request Header Fields Too Large"),
            "HTTP/1.1 431 Request Header Fields Too Large\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n"
            "431 Request Header Fields Too Large");
  // The text is used as given, in the status line and again as the body, so it may say more than
  // the standard reason phrase.
  EXPECT_EQ(rawReply("400 Bad Request: malformed Host header"),
            "HTTP/1.1 400 Bad Request: malformed Host header\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n"
            "400 Bad Request: malformed Host header");
}

}  // namespace
}  // namespace http
