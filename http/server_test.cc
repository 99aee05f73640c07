/*
 * Runs a real server on loopback and checks its header cap, its own refusals, reply framing, body
 * handling, time-outs and graceful stop. A test gives the server a handler, sends raw HTTP from
 * client sockets and compares what comes back. Handlers run on the server's connection threads;
 * the recording one copies the request into a Seen under its mutex, where the test reads it under
 * the same lock after the reply. What a handler captures by reference is declared before the
 * server, so that it outlives it.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/testing/testing.h"

namespace http {
namespace {

using platform::Clock;
using testing::FunctionHandler;
using testing::Gate;
using testing::Response;
using testing::TestServer;
using namespace std::chrono_literals;

// What the handler saw of the last request.
struct Seen {
  // Guards every field below: connection threads write them and the test thread reads them.
  std::mutex mu;
  // Counts handler runs, so a test can show that a refused request never got this far: the count
  // stays 0.
  int calls = 0;
  std::string method, host, path, rawQuery, body;
  // The path with its escapes as sent: "/%41" where path holds "/A".
  std::optional<std::string> rawPath;
  bool hasScheme = false;
  // Major and minor version as one number: 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version = 0;
};

// Replies "ok" after reading the whole body.
std::shared_ptr<Handler> recordingHandler(Seen& seen) {
  // The handler holds a reference to `seen`, so the caller's Seen must outlive the server and its
  // connection threads.
  return std::make_shared<FunctionHandler>(
      [&seen](ResponseWriter& w, Request& r) {
        std::string body;
        char buf[4096];
        for (;;) {
          platform::Result<std::size_t> n = r.body->read(buf, sizeof buf);
          // A failed read ends the loop just as the end of the body does, so a request with a
          // broken body still gets the reply "ok".
          if (!n.ok() || *n == 0) break;
          body.append(buf, *n);
        }
        {
          // Taken only after the body has been read, so a slow client never makes the test thread
          // or another connection's handler wait for the lock.
          std::lock_guard<std::mutex> lock(seen.mu);
          ++seen.calls;
          seen.method = r.method;
          seen.host = r.host;
          seen.path = r.path;
          seen.rawPath = r.rawPath;
          seen.rawQuery = r.rawQuery;
          seen.hasScheme = r.hasScheme;
          seen.version = r.version;
          seen.body = body;
        }
        // The reply is written after the record is complete. A test that has received the reply
        // can therefore rely on Seen holding that request.
        w.header().set("Content-Type", "text/plain");
        [[maybe_unused]] platform::Status s = w.write("ok");
      });
}

// Replies 403 without touching the body.
std::shared_ptr<Handler> refusingHandler() {
  // Leaving the body unread passes the decision to the server: it must either get the rest out of
  // the way or close the connection. UnreadBodyRule checks which of the two it does.
  return std::make_shared<FunctionHandler>(
      [](ResponseWriter& w, Request&) { w.writeHeader(403); });
}

// The cap covers the whole header, from the request line to the closing blank line. It is the
// default maxHeaderBytes plus the read-ahead: 16,384 + 4,096 = 20,480.
TEST(Server, HeaderCapAt20480Bytes) {
  Seen seen;
  TestServer server(recordingHandler(seen));
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Fill: ";
  const std::string end = "\r\n\r\n";
  // A header that ends exactly at the cap is read.
  {
    platform::Socket c = server.connect();
    // `start` is 33 bytes and `end` is 4, so the fill is 20,480 - 33 - 4 = 20,443 bytes.
    const std::string fits =
        start + std::string(20480 - start.size() - end.size(), 'a') + end;
    ASSERT_EQ(fits.size(), 20480u);
    Response r = testing::roundTrip(c, fits);
    EXPECT_EQ(r.status, 200);
  }
  // One byte more, and no handler sees it.
  {
    platform::Socket c = server.connect();
    const std::string over =
        start + std::string(20481 - start.size() - end.size(), 'a') + end;
    ASSERT_TRUE(c.sendAll(over).ok());
    // The refusal carries no Content-Length; the close marks its end. That is why the test reads
    // until the close and can compare the reply as one string.
    EXPECT_EQ(testing::readUntilClose(c),
              "HTTP/1.1 431 Request Header Fields Too Large\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\n"
              "431 Request Header Fields Too Large");
  }
  std::lock_guard<std::mutex> lock(seen.mu);
  // The one call comes from the header that fit.
  EXPECT_EQ(seen.calls, 1);
}

// Requests the server must refuse by itself. The handler behind it would answer "ok", so both the
// replies and the final count of 0 show that it was never reached.
TEST(Server, OwnRepliesBeforeTheHandler) {
  struct Case {
    std::string_view name;
    std::string request;
    std::string_view want;  // the whole reply, or its status line prefix
    // True compares the whole reply with `want`. False compares only its beginning and then looks
    // for the Connection: close field.
    bool exact;
  };
  const Case cases[] = {
      {"missing Host", "GET / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request: missing required Host header\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\n"
       "400 Bad Request: missing required Host header",
       true},
      {"absolute form still needs Host", "GET http://h/ HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request: missing required Host header\r\n", false},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request: too many Host headers\r\n", false},
      {"malformed Host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n",
       "HTTP/1.1 400 Bad Request: malformed Host header\r\n", false},
      {"malformed escape", "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 400 Bad Request: malformed escape in path\r\n", false},
      {"control byte", std::string("GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n"),
       "HTTP/1.1 400 Bad Request\r\n", false},
      {"no request target", "GET foo HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 400 Bad Request: invalid URI for request\r\n", false},
      {"garbage", "\x16\x03\x01 hello\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
       false},
      {"two body lengths",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n"
       "Content-Length: 2\r\n\r\nab",
       "HTTP/1.1 400 Bad Request", false},
  };
  Seen seen;
  TestServer server(recordingHandler(seen));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each case, since a refusal ends the one it came on.
    platform::Socket s = server.connect();
    ASSERT_TRUE(s.sendAll(c.request).ok());
    const std::string reply = testing::readUntilClose(s);
    if (c.exact) {
      EXPECT_EQ(reply, c.want);
    } else {
      // substr stops at the end of a shorter reply, so a truncated or empty one fails the
      // comparison instead of reading past its end.
      EXPECT_EQ(reply.substr(0, c.want.size()), c.want) << reply;
      EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    }
  }
  std::lock_guard<std::mutex> lock(seen.mu);
  EXPECT_EQ(seen.calls, 0);
}

// Which parts of a request end up in which property. In absolute form the target's authority wins
// over the Host field, and CONNECT gives a host but an empty path. HTTP/1.0 may leave Host out,
// which HTTP/1.1 may not.
TEST(Server, RequestPropertiesReachTheHandler) {
  Seen seen;
  TestServer server(recordingHandler(seen));
  struct Case {
    std::string_view name;
    std::string request;
    std::string_view host, path;
    bool hasScheme;
    int version;
  };
  // In the last case %41 is decoded to "A" in the path, while the query is passed on as sent. So
  // "%zz" does no harm there, though the same escape in a path is refused with a 400.
  const Case cases[] = {
      {"HTTP/1.0 without Host", "GET /x HTTP/1.0\r\n\r\n", "", "/x", false, 10},
      {"absolute form names the host",
       "GET http://127.0.0.1:9/y?q HTTP/1.1\r\nHost: other\r\n\r\n",
       "127.0.0.1:9", "/y", true, 11},
      {"CONNECT authority", "CONNECT 127.0.0.1:9 HTTP/1.1\r\n\r\n",
       "127.0.0.1:9", "", false, 11},
      {"Host trimmed", "GET /%41?a=%zz HTTP/1.1\r\nHost:  h:1 \r\n\r\n", "h:1",
       "/A", false, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Socket s = server.connect();
    Response r = testing::roundTrip(s, c.request);
    EXPECT_EQ(r.status, 200);
    // Held only to the end of this turn. If it were still held at the next request, the handler
    // would block on it and the reply would not come.
    std::lock_guard<std::mutex> lock(seen.mu);
    EXPECT_EQ(seen.host, c.host);
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.hasScheme, c.hasScheme);
    EXPECT_EQ(seen.version, c.version);
  }
  std::lock_guard<std::mutex> lock(seen.mu);
  // Each request overwrites the one before, so these two checks see the last case of the table. A
  // case added after it would break them.
  EXPECT_EQ(seen.rawPath, "/%41");
  EXPECT_EQ(seen.rawQuery, "a=%zz");
}

// The asterisk form asks about the server as a whole rather than a path, so the handler is not
// called for it. The same connection then carries an OPTIONS for a path, which does reach the
// handler.
TEST(Server, OptionsAsteriskIsAnsweredByTheServer) {
  Seen seen;
  TestServer server(recordingHandler(seen));
  platform::Socket s = server.connect();
  Response r = testing::roundTrip(s, "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  // The explicit zero length ends this reply, so the connection can be used for the next request.
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_TRUE(r.header("Date").has_value());
  EXPECT_FALSE(r.header("Content-Type").has_value());
  EXPECT_EQ(r.body, "");
  // OPTIONS of a path is the handler's.
  r = testing::roundTrip(s, "OPTIONS / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(r.body, "ok");
  std::lock_guard<std::mutex> lock(seen.mu);
  // Only the second request counts; the asterisk form added nothing.
  EXPECT_EQ(seen.calls, 1);
}

TEST(Server, BodiesAreDecodedWhateverTheirFraming) {
  Seen seen;
  TestServer server(recordingHandler(seen));
  // Three chunks of 5, 1 and 5 bytes give "hello", a space and "world", the same 11 bytes that the
  // other form declares. The ";ext=1" after the second size is a chunk extension and must not show
  // up in the body.
  const std::string chunked =
      "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n1;ext=1\r\n \r\n5\r\nworld\r\n0\r\n\r\n";
  const std::string lengthed =
      "POST /l HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world";
  for (const std::string& request : {chunked, lengthed}) {
    // Every split of the request over two sends gives the same request.
    for (std::size_t cut = 1; cut < request.size(); cut += 7) {
      // `cut` runs 1, 8, 15 and so on, so the breaks fall in the request line, in the fields and
      // in the body.
      SCOPED_TRACE(request.substr(0, cut));
      platform::Socket s = server.connect();
      ASSERT_TRUE(s.sendAll(request.substr(0, cut)).ok());
      ASSERT_TRUE(s.sendAll(request.substr(cut)).ok());
      Response r = testing::readResponse(s);
      EXPECT_EQ(r.body, "ok");
      std::lock_guard<std::mutex> lock(seen.mu);
      EXPECT_EQ(seen.body, "hello world");
    }
  }
}

// HTTP/1.1 keeps the connection unless the client asks for a close, and the reply then has no
// Connection field. HTTP/1.0 closes unless the client asks to keep it, and the reply names the
// choice either way.
TEST(Server, KeepAliveByVersion) {
  Seen seen;
  TestServer server(recordingHandler(seen));
  {
    // Two requests in one write, then a third: one connection serves all.
    platform::Socket s = server.connect();
    // Bytes of the second request can arrive in the same read as the first. The server has to hold
    // on to them and answer both in order.
    ASSERT_TRUE(s.sendAll("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"
                          "POST /2 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n"
                          "\r\nabc")
                    .ok());
    Response first = testing::readResponse(s);
    EXPECT_EQ(first.statusLine, "HTTP/1.1 200 OK");
    EXPECT_FALSE(first.header("Connection").has_value());
    Response second = testing::readResponse(s);
    EXPECT_EQ(second.body, "ok");
    Response third = testing::roundTrip(
        s, "GET /3 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(third.header("Connection"), "close");
    EXPECT_TRUE(testing::closedWithin(s, 2s));
  }
  {
    platform::Socket s = server.connect();
    Response r = testing::roundTrip(
        s, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    // HTTP/1.0 has no chunked coding, so a kept connection needs a length to show where the reply
    // ends: 2 for "ok".
    EXPECT_EQ(r.header("Content-Length"), "2");
    r = testing::roundTrip(s, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(testing::closedWithin(s, 2s));
  }
}

// How a reply is framed depends on what the handler wrote: a short body gets a Content-Length, a
// long one goes out chunked, and a length set by the handler is kept. All requests share one
// connection, so a badly framed reply would also spoil the one after it.
TEST(Server, ReplyFraming) {
  const std::string big(600, 'x');
  TestServer server(
      std::make_shared<FunctionHandler>([&big](ResponseWriter& w, Request& r) {
        // 511 bytes here and 600 in /big lie on either side of the size up to which the server
        // holds a body back to count it.
        if (r.path == "/small") {
          [[maybe_unused]] platform::Status s = w.write(std::string(511, 's'));
        } else if (r.path == "/big") {
          // One byte per write, so the switch to chunked must come from the sum of many small
          // writes and not from a single large one.
          for (char c : big) {
            [[maybe_unused]] platform::Status s = w.write(std::string(1, c));
          }
        } else if (r.path == "/declared") {
          w.header().set("Content-Length", "4");
          [[maybe_unused]] platform::Status s = w.write("abcd");
        } else if (r.path == "/nobody") {
          w.writeHeader(405);
        } else if (r.path == "/notmodified") {
          // A 304 never has a body. The server must drop this length, as the check on
          // `notModified` shows.
          w.header().set("Content-Length", "9");
          w.writeHeader(304);
        }
      }));
  platform::Socket s = server.connect();

  Response small =
      testing::roundTrip(s, "GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(small.header("Content-Length"), "511");
  EXPECT_FALSE(small.header("Transfer-Encoding").has_value());

  Response bigReply =
      testing::roundTrip(s, "GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(bigReply.header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(bigReply.header("Content-Length").has_value());
  // The chunks must join up to the same 600 bytes, whatever sizes the server cut them to.
  EXPECT_EQ(bigReply.body, big);

  Response declared =
      testing::roundTrip(s, "GET /declared HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(declared.header("Content-Length"), "4");
  EXPECT_EQ(declared.body, "abcd");

  Response head =
      testing::roundTrip(s, "HEAD /small HTTP/1.1\r\nHost: h\r\n\r\n", true);
  // The handler wrote its 511 bytes for HEAD as well, so the server can report the length a GET
  // would have.
  EXPECT_EQ(head.header("Content-Length"), "511");
  // The reply stops at the blank line that ends the header, so none of those 511 bytes are in it.
  // Stray ones would be taken for the start of the next reply.
  EXPECT_EQ(head.raw.substr(head.raw.size() - 4), "\r\n\r\n");

  Response bodiless =
      testing::roundTrip(s, "POST /nobody HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(bodiless.statusLine, "HTTP/1.1 405 Method Not Allowed");
  // A reply other than to HEAD with nothing written is known to be empty, so it says 0 and the
  // client does not wait for a body.
  EXPECT_EQ(bodiless.header("Content-Length"), "0");
  EXPECT_TRUE(bodiless.header("Date").has_value());
  EXPECT_FALSE(bodiless.header("Content-Type").has_value());

  Response headBodiless =
      testing::roundTrip(s, "HEAD /nobody HTTP/1.1\r\nHost: h\r\n\r\n", true);
  EXPECT_EQ(headBodiless.status, 405);
  // For HEAD, a handler that wrote nothing does not reveal what length a GET would have, so no
  // length is given, unlike the 0 for the POST above.
  EXPECT_FALSE(headBodiless.header("Content-Length").has_value());

  Response notModified =
      testing::roundTrip(s, "GET /notmodified HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(notModified.status, 304);
  EXPECT_FALSE(notModified.header("Content-Length").has_value());

  // Every reply above left the connection fit for the next one.
  Response last =
      testing::roundTrip(s, "GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(last.status, 200);
}

// When a handler leaves the body unread, the server keeps the connection only if the body stays
// below 262,144 bytes (256 KiB). At that size or beyond it answers with Connection: close. A body
// of 262,143 bytes is therefore the largest declared one that leaves the connection open.
TEST(Server, UnreadBodyRule) {
  TestServer server(refusingHandler());
  struct Case {
    std::string_view name;
    std::string head;
    std::string body;
    bool keptOpen;
  };
  // Chunk sizes are hexadecimal: 1000 means 4,096 bytes.
  std::string chunkedSmall =
      "1000\r\n" + std::string(4096, 'c') + "\r\n0\r\n\r\n";
  std::string chunkedBig;
  // 64 chunks would carry 262,144 body bytes, exactly the limit. The 65th takes the body past it
  // even without counting the chunk lines.
  for (int i = 0; i < 65; ++i)
    chunkedBig += "1000\r\n" + std::string(4096, 'c') + "\r\n";
  chunkedBig += "0\r\n\r\n";  // 266,240 bytes of body
  // 100 body bytes in 300,000 bytes off the wire: the rule counts the
  // wire, or a long extension on every one-byte chunk makes it read ~1 GB.
  std::string chunkedThin;
  for (int i = 0; i < 100; ++i) {
    // A chunk takes 4 + 2,990 + 2 bytes for its size line and 3 for its data, 2,999 in all for one
    // byte of body. A hundred of them make 299,900, past the limit of 262,144.
    chunkedThin += "1;x=" + std::string(2990, 'e') + "\r\nb\r\n";
  }
  chunkedThin += "0\r\n\r\n";
  const Case cases[] = {
      {"declared, one byte under the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 262143\r\n\r\n",
       std::string(262143, 'b'), true},
      {"declared, at the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 262144\r\n\r\n",
       std::string(262144, 'b'), false},
      {"chunked, short",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunkedSmall, true},
      {"chunked, longer than the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunkedBig, false},
      {"chunked, few body bytes in many more on the wire",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunkedThin, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Socket s = server.connect();
    // Send from another thread: the server may stop reading mid-body.
    std::thread sender([&] { (void)s.sendAll(c.head + c.body); });
    Response r = testing::readResponse(s);
    EXPECT_EQ(r.status, 403);
    // HTTP/1.1 keeps a connection by default, so a missing Connection field is the sign that it
    // stays open.
    EXPECT_EQ(r.header("Connection").value_or(""), c.keptOpen ? "" : "close");
    if (c.keptOpen) {
      // The whole body must be out before the next request is sent, or bytes from the two threads
      // could mix on the socket.
      sender.join();
      Response next =
          testing::roundTrip(s, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(next.status, 403);
    } else {
      EXPECT_TRUE(testing::closedWithin(s, 5s));
      s.close();  // a sender still blocked fails and ends
      sender.join();
    }
  }
}

// The handler reads at most 8 of the 10 body bytes, which leaves a rest far below the unread-body
// limit. So it is the mark, not that rule, that closes the connection.
TEST(Server, TooLargeMarkClosesTheConnection) {
  TestServer server(
      std::make_shared<FunctionHandler>([](ResponseWriter& w, Request& r) {
        char buf[8];
        (void)r.body->read(buf, sizeof buf);
        w.markRequestTooLarge();
        w.writeHeader(503);
      }));
  platform::Socket s = server.connect();
  Response r = testing::roundTrip(
      s, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(testing::closedWithin(s, 2s));
}

// A chunk line or trailer block that never ends must be cut off while the server holds only a
// little of it. Each case runs once with a handler that reads the body and once with one that
// leaves it alone, since the endless part must be bounded either way.
TEST(Server, EndlessChunkLineOrTrailersStayBounded) {
  struct Case {
    std::string_view name;
    std::string start;   // after the header
    std::string filler;  // repeated, never ending the line or the block
  };
  const Case cases[] = {
      {"chunk-size line without its end", "1;", "a"},
      {"last-chunk line without its end", "1\r\nx\r\n0;", "a"},
      {"trailer lines without the blank line", "1\r\nx\r\n0\r\n",
       "X-Trailer: aaaaaaaaaaaaaaaa\r\n"},
      {"one trailer line without its end", "0\r\nX-Trailer: ", "a"},
  };
  // 32 MiB, far above the 64 KiB allowed at the end, so a server that stored all it was sent would
  // fail the check.
  constexpr std::size_t kSentBytes = 32 << 20;
  for (bool reads : {true, false}) {
    // Seen and the server are new for each pass, so the largest input measured at its end covers
    // the four cases of that pass only.
    Seen seen;
    ServerSettings settings;
    // Shortens only the failure without the bound, when the server takes
    // everything and then waits for the rest of the body.
    settings.readTimeout = 3s;
    TestServer server(reads ? recordingHandler(seen) : refusingHandler(),
                      settings);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (reads ? ", read" : ", unread"));
      platform::Socket s = server.connect();
      // Tells the sender to stop once the reply is in. It is atomic because the test thread sets
      // it while the sender polls it.
      std::atomic<bool> answered{false};
      std::thread sender([&] {
        // The first piece is the opening of the case followed by filler up to at least 64 KiB.
        std::string piece = c.start;
        while (piece.size() < 65536) piece += c.filler;
        if (!s.sendAll("POST / HTTP/1.1\r\nHost: h\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n")
                 .ok()) {
          return;
        }
        for (std::size_t sent = 0; sent < kSentBytes && !answered.load();
             sent += piece.size()) {
          // A failed send is an expected way out: the server may have closed the connection
          // already.
          if (!s.sendAll(piece).ok()) return;
          // The opening belongs at the front of the stream only. Filler is appended in whole
          // units, so what remains begins on a unit's boundary and continues the line or block
          // without ending it.
          if (sent == 0) piece.erase(0, c.start.size());
        }
      });
      Response r = testing::readResponse(s);
      answered.store(true);
      // The reading handler takes the failed read for the end of the body and still answers "ok"
      // with 200; the other answers 403 without reading.
      EXPECT_EQ(r.status, reads ? 200 : 403);
      EXPECT_EQ(r.header("Connection"), "close");
      EXPECT_TRUE(testing::closedWithin(s, 5s));
      sender.join();
    }
    // The bound, the header cap and one read's worth, not what was sent.
    EXPECT_LT(server.server().largestInputBytes(), 64u * 1024);
  }
}

// If chunked is not the last coding, nothing shows where the body ends. The server must refuse and
// close instead of choosing a length, because a wrong choice would turn body bytes into a request
// of their own.
TEST(Server, TransferEncodingMustEndInChunked) {
  // A complete, valid request placed where a body would be. If the server read on after the
  // header, the handler would be called and the count below would not be 0.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Case {
    std::string_view name;
    std::string fields;
    std::string body;
  };
  // With "Content-Length: 5", "hello" fills the length exactly, so a server that obeyed it would
  // find `smuggled` next. "0\r\n\r\n" does the same for a server that looked only at the first
  // Transfer-Encoding field.
  const Case cases[] = {
      {"chunked, then another coding",
       "Transfer-Encoding: chunked, identity\r\n", smuggled},
      {"identity", "Transfer-Encoding: identity\r\n", smuggled},
      {"gzip", "Transfer-Encoding: gzip\r\n", smuggled},
      {"empty", "Transfer-Encoding: \r\n", smuggled},
      {"gzip, then a length",
       "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", "hello" + smuggled},
      {"a length, then gzip",
       "Content-Length: 5\r\nTransfer-Encoding: gzip\r\n", "hello" + smuggled},
      {"chunked, then a length",
       "Transfer-Encoding: chunked, identity\r\n"
       "Content-Length: 5\r\n",
       "hello" + smuggled},
      {"chunked in one field, another coding in the next",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
       "0\r\n\r\n" + smuggled},
  };
  Seen seen;
  TestServer server(recordingHandler(seen));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Socket s = server.connect();
    ASSERT_TRUE(
        s.sendAll("POST / HTTP/1.1\r\nHost: h\r\n" + c.fields + "\r\n" + c.body)
            .ok());
    // One refusal, and the bytes after the header are never a request.
    EXPECT_EQ(testing::readUntilClose(s),
              "HTTP/1.1 400 Bad Request\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\n"
              "400 Bad Request");
  }
  {
    // Released before the request below, whose handler needs the same mutex to record what it saw.
    std::lock_guard<std::mutex> lock(seen.mu);
    EXPECT_EQ(seen.calls, 0);
  }
  // The coding's name in any letter case is still chunked.
  platform::Socket s = server.connect();
  Response r = testing::roundTrip(
      s,
      "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: CHUNKED\r\n\r\n"
      "2\r\nhi\r\n0\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  std::lock_guard<std::mutex> lock(seen.mu);
  // "hi" without its size lines shows that the body was decoded, not just accepted.
  EXPECT_EQ(seen.body, "hi");
}

// Uses short time-outs and lets a client fall silent at four points: before the first byte, within
// the header, within the body and after a reply. Only the silent body gets an answer, because by
// then a handler is running and can still write one.
TEST(Server, Deadlines) {
  ServerSettings settings;
  settings.readHeaderTimeout = 300ms;
  settings.readTimeout = 600ms;
  settings.idleTimeout = 400ms;
  std::atomic<int> bodyErrors{0};
  TestServer server(
      std::make_shared<FunctionHandler>([&](ResponseWriter& w, Request& r) {
        char buf[64];
        for (;;) {
          platform::Result<std::size_t> n = r.body->read(buf, sizeof buf);
          // The loop ends at the first error, so a stalled body adds exactly 1.
          if (!n.ok()) ++bodyErrors;
          if (!n.ok() || *n == 0) break;
        }
        (void)w.write("ok");
      }),
      settings);
  {
    // Silent after connecting: closed, no reply.
    platform::Socket s = server.connect();
    const auto start = Clock::now();
    EXPECT_EQ(testing::readUntilClose(s), "");
    // The server's clock can start before `start` is taken, so the bound is 250 ms for a time-out
    // of 300 ms.
    EXPECT_GE(Clock::now() - start, 250ms);
  }
  {
    // Half a header, then silence: closed, no reply.
    platform::Socket s = server.connect();
    ASSERT_TRUE(s.sendAll("GET / HTTP/1.1\r\nHo").ok());
    EXPECT_EQ(testing::readUntilClose(s), "");
  }
  {
    // A body that stops arriving makes the handler's read fail.
    platform::Socket s = server.connect();
    // Declares 5 bytes and sends 2. The handler waits for the other 3 until readTimeout, 600 ms
    // from the start of the request, makes its read fail.
    ASSERT_TRUE(
        s.sendAll("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab")
            .ok());
    Response r = testing::readResponse(s);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(bodyErrors.load(), 1);
  }
  {
    // Kept alive, then idle past its time-out: closed. The idle clock
    // starts once the reply has gone, which is after the request left
    // here; a clock started on receiving the reply would be late by as
    // long as the reply took to arrive.
    platform::Socket s = server.connect();
    const auto start = Clock::now();
    Response r = testing::roundTrip(s, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(testing::closedWithin(s, 5s));
    // 50 ms of slack under the idle time-out of 400 ms.
    EXPECT_GE(Clock::now() - start, 350ms);
  }
}

TEST(Server, HeaderDeadlineDefaultIsFiveSeconds) {
  TestServer server(refusingHandler());
  platform::Socket s = server.connect();
  const auto start = Clock::now();
  EXPECT_FALSE(testing::closedWithin(s, 4500ms));
  EXPECT_TRUE(testing::closedWithin(s, 2000ms));
  EXPECT_LT(Clock::now() - start, 6500ms);
}

// A handler that blocks until released, so a connection stays busy.
TEST(Server, GracefulStopClosesIdleAwaitsBusyRefusesNew) {
  Gate gate;
  // Port 0 lets the system pick a free port. The listener is declared before the server because it
  // must stay valid until the stop has returned and the serving thread has ended.
  platform::Listener listener = std::move(*platform::Listener::openLoopback(0));
  const std::uint16_t port = listener.port();
  Server server(ServerSettings(), std::make_shared<FunctionHandler>(
                                      [&gate](ResponseWriter& w, Request& r) {
                                        if (r.path == "/busy")
                                          gate.enterAndWait();
                                        (void)w.write("done");
                                      }));
  ASSERT_TRUE(server.start(listener).ok());

  platform::Socket idle = std::move(*platform::connectLoopback(port));
  Response r = testing::roundTrip(idle, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  platform::Socket busy = std::move(*platform::connectLoopback(port));
  ASSERT_TRUE(busy.sendAll("GET /busy HTTP/1.1\r\nHost: h\r\n\r\n").ok());
  // Returns once the handler is inside the gate, so the connection is certain to be busy when the
  // stop begins.
  gate.awaitEntered();
  // Accepted and silent for less than 5 s: the stop lets it be. The
  // handshake completes in the kernel's backlog, before the server has
  // accepted it, so wait for the server's own count.
  platform::Socket fresh = std::move(*platform::connectLoopback(port));
  for (const auto until = Clock::now() + 10s;
       server.openConnections() < 3 && Clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(server.openConnections(), 3u);

  // shutdown blocks the test thread, so what happens during the stop has to be watched from
  // another one.
  std::thread releaser([&] {
    // The idle connection goes at once, while the busy one still runs.
    EXPECT_TRUE(testing::closedWithin(idle, 1s));
    // Released only after the idle connection has closed, which shows that its close did not wait
    // for the busy one.
    gate.release();
  });
  const auto start = Clock::now();
  // The 2 s deadline is shorter than the 5 s header time-out, so the fresh connection cannot time
  // out first and let the stop succeed.
  platform::Status stopped = server.shutdown(Clock::now() + 2s);
  releaser.join();
  EXPECT_FALSE(stopped.ok());  // the fresh connection outlived the deadline
  EXPECT_GE(Clock::now() - start, 1900ms);
  EXPECT_LT(Clock::now() - start, 2500ms);

  // The reply was sent during the stop and has been waiting in the client's socket since.
  Response last = testing::readResponse(busy);
  EXPECT_EQ(last.body, "done");
  // The client did not ask for a close; the reply announces one because the server is stopping.
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_TRUE(testing::closedWithin(busy, 1s));
  // The stop closed the listener, so the port takes no new connections.
  EXPECT_FALSE(platform::connectLoopback(port).ok());
}

TEST(Server, StopWithNothingOpenReturnsAtOnceAndBusyPastDeadlineIsLeft) {
  {
    TestServer server(refusingHandler());
    const auto start = Clock::now();
    EXPECT_TRUE(server.server().shutdown(Clock::now() + 2s).ok());
    // Far below the 2 s deadline: with nothing open, the stop does not wait it out.
    EXPECT_LT(Clock::now() - start, 500ms);
  }
  // Shared, and captured by value below, because the busy thread can still be inside the gate when
  // the test function returns. A gate captured by reference could be gone by then.
  auto gate = std::make_shared<Gate>();
  {
    TestServer server(
        std::make_shared<FunctionHandler>([gate](ResponseWriter& w, Request&) {
          gate->enterAndWait();
          (void)w.write("late");
        }));
    platform::Socket busy = server.connect();
    ASSERT_TRUE(busy.sendAll("GET / HTTP/1.1\r\nHost: h\r\n\r\n").ok());
    gate->awaitEntered();
    platform::Status stopped = server.server().shutdown(Clock::now() + 200ms);
    EXPECT_EQ(stopped.code(), platform::Code::kTimeout);
    // The stop gives up waiting but does not cut the connection off, so it still counts as open.
    EXPECT_EQ(server.server().openConnections(), 1u);
  }
  // The server is gone; the busy connection's thread still finishes safely.
  gate->release();
}

}  // namespace
}  // namespace http
