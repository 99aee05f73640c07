// The probe shell's own reading of the launcher: the start URL among the
// shell's arguments, and a reply as a hostile or broken server may send it.
#include "pack/smoke/probe.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/socket.h"

namespace pack {
namespace {

TEST(ProbeStartUrl, TakesOnlyALoopbackHttpUrlWithAPort) {
  struct Case {
    std::vector<std::string> args;
    // When it is 0 the target isn't compared, so those rows leave it empty.
    int port;  // 0: none found
    std::string target;
  };
  // The ports sit on both sides of the limit: 65535 is the largest that fits 16 bits, 65536 is one
  // too many, and 123456 has a digit more than a port can have. A URL that stops after the port
  // still gets the target "/".
  const Case cases[] = {
      {{"--user-data-dir=x", "--url=http://127.0.0.1:8080/"}, 8080, "/"},
      {{"--url=http://127.0.0.1:65535/index.html?x=1"},
       65535,
       "/index.html?x=1"},
      {{"--url=http://127.0.0.1:8080"}, 8080, "/"},
      {{"--url=http://127.0.0.1:0/"}, 0, ""},
      {{"--url=http://127.0.0.1:65536/"}, 0, ""},
      {{"--url=http://127.0.0.1:123456/"}, 0, ""},
      {{"--url=http://127.0.0.1:80x/"}, 0, ""},
      {{"--url=http://127.0.0.1:/"}, 0, ""},
      {{"--url=http://localhost:8080/"}, 0, ""},
      {{"--url=https://127.0.0.1:8080/"}, 0, ""},
      {{"--cache-path=x"}, 0, ""},
  };
  for (const Case& c : cases) {
    // The URL under test is the last argument of its row, so back() names the failing case.
    SCOPED_TRACE(c.args.back());
    const std::optional<StartUrl> start = findStartUrl(c.args);
    ASSERT_EQ(start.has_value(), c.port != 0);
    if (!start) continue;
    EXPECT_EQ(start->port, c.port);
    EXPECT_EQ(start->target, c.target);
  }
}

// One connection's worth of server: reads the request's head, sends
// `reply`, then closes, or with `hold` waits for the client to go.
class OneReply {
 public:
  // The listener is open before the thread starts, so port() is valid as soon as the constructor
  // returns, even if accept has not been reached yet.
  OneReply(std::string reply, bool hold) {
    platform::Result<platform::Listener> listener =
        platform::Listener::openLoopback(0);
    EXPECT_TRUE(listener.ok());
    listener_ = std::move(*listener);
    thread_ = std::thread([this, reply = std::move(reply), hold] {
      platform::Result<platform::Socket> peer = listener_.accept(nullptr);
      if (!peer.ok()) return;
      // Far longer than the 500 ms the client gets, so the client's limit is the one that decides,
      // while the thread still has a bound of its own.
      const platform::Deadline until =
          platform::Clock::now() + std::chrono::seconds(10);
      std::string request;
      char buffer[4096];
      // The blank line may arrive split over two receives, so the search runs over all the text
      // gathered so far.
      while (request.find("\r\n\r\n") == std::string::npos) {
        platform::Result<std::size_t> got =
            peer->receive(buffer, sizeof buffer, until);
        if (!got.ok() || *got == 0) return;
        request.append(buffer, *got);
      }
      (void)peer->sendAll(reply);
      // An open connection gives the client no end of stream: it has to find the body's end from
      // the length or the last chunk, or run into its deadline.
      while (hold) {
        platform::Result<std::size_t> got =
            peer->receive(buffer, sizeof buffer, until);
        if (!got.ok() || *got == 0) return;
      }
    });
  }
  // The thread uses listener_ through this, so it has to end before the members are destroyed.
  ~OneReply() { thread_.join(); }
  std::uint16_t port() const { return listener_.port(); }

 private:
  platform::Listener listener_;
  std::thread thread_;
};

TEST(ProbeHttpGet, ReadsRepliesAndRefusesBrokenOnes) {
  struct Case {
    const char* name;
    std::string reply;
    bool hold;  // keep the connection open after the reply
    bool ok;
    int status;
    std::uint64_t bytes;
    std::string kept;  // at most 4 bytes are kept
  };
  // With 4 bytes kept, the counts still cover the whole body: "body{}" gives 6 and "body", and
  // chunks of 3 and 2 give 5 and "abcd". The cut-off reply promises 10 bytes and closes after 3.
  const Case cases[] = {
      {"framed by its length",
       "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: "
       "6\r\n\r\nbody{}",
       true, true, 200, 6, "body"},
      {"to the end of the stream", "HTTP/1.1 404 Not Found\r\n\r\nabc", false,
       true, 404, 3, "abc"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       true, true, 200, 5, "abcd"},
      {"cut off", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false,
       false, 0, 0, ""},
      {"not HTTP", "hello there\r\n\r\n", false, false, 0, 0, ""},
      {"nothing", "", false, false, 0, 0, ""},
      {"a head without end",
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n",
       false, false, 0, 0, ""},
      {"silent until the deadline", "", true, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneReply server(c.reply, c.hold);
    platform::Result<HttpAnswer> answer =
        httpGet(server.port(), "127.0.0.1", "/x", 4,
                platform::Clock::now() + std::chrono::milliseconds(500));
    ASSERT_EQ(answer.ok(), c.ok)
        << (answer.ok() ? "" : answer.status().message());
    // The remaining columns mean nothing for a refused reply.
    if (!c.ok) continue;
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->bodyBytes, c.bytes);
    EXPECT_EQ(answer->body, c.kept);
  }
}

}  // namespace
}  // namespace pack
