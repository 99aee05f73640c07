// Test support for the local HTTP server: a server on a free loopback port
// and a raw client that reads replies byte for byte; and, for handlers
// that need no socket, a request builder and a reply recorder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.h"
#include "http/message.h"
#include "http/server.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/status.h"

namespace http {
class ReplyBuffer;
}  // namespace http

namespace http::testing {

// A running server on 127.0.0.1 and a free port; stopped on destruction.
class TestServer {
 public:
  explicit TestServer(std::shared_ptr<Handler> handler,
                      ServerSettings settings = ServerSettings());
  ~TestServer();

  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  Server& server() { return *server_; }
  platform::Listener& listener() { return listener_; }

  // A new connection to the server.
  platform::Socket connect() const;

 private:
  platform::Listener listener_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

struct Response {
  std::string statusLine;  // without the line end
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // decoded when chunked
  std::string raw;   // every byte of the reply as received

  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

// Reads one reply: framed by Content-Length, chunked, or by the end of the
// stream. `head` says the request was HEAD (no body follows). Fails the
// current test and returns what it has when nothing comes for `timeout`.
Response readResponse(
    platform::Socket& socket, bool head = false,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Parses one complete reply from `bytes`, as readResponse reads it from a
// connection. Fails the current test when the bytes end early.
Response parseResponse(std::string_view bytes, bool head = false);

// Everything the peer sends until it closes the connection.
std::string readUntilClose(
    platform::Socket& socket,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whether the peer closes the connection (end of stream or reset) within
// the timeout, with nothing more sent.
bool closedWithin(platform::Socket& socket, std::chrono::milliseconds timeout);

// Sends the request and reads one reply.
Response roundTrip(platform::Socket& socket, std::string_view request,
                   bool head = false);

// A handler built from a function.
class FunctionHandler final : public Handler {
 public:
  using Fn = std::function<void(ResponseWriter&, Request&)>;
  explicit FunctionHandler(Fn fn) : fn_(std::move(fn)) {}
  void ServeHTTP(ResponseWriter& w, Request& r) override { fn_(w, r); }

 private:
  Fn fn_;
};

// Holds a handler inside its reply until the test releases it, so a
// connection is known to be busy.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;

  void enterAndWait() {
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  }
  void awaitEntered() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }
};

class ReplyRecorder;

// A request as the server hands it to a handler, built without a
// connection: the head is written out and read by the server's own parser
// and rules (the "Host" checks, the target's forms, the decoded path), and
// the body is decoded by its framing as it is read. Give a "Host" for an
// HTTP/1.1 request other than CONNECT, as a client would.
//
// The request points into the builder: keep the builder while it is used.
class RequestBuilder {
 public:
  RequestBuilder(std::string method, std::string target);
  RequestBuilder(const RequestBuilder&) = delete;
  RequestBuilder& operator=(const RequestBuilder&) = delete;
  ~RequestBuilder();

  RequestBuilder& version(int version);  // 10 or 11 (the default)
  RequestBuilder& header(std::string name, std::string value);
  // Header lines as sent, each ending in CRLF ("Range: bytes=0-1\r\n").
  RequestBuilder& rawHeaders(std::string_view lines);
  // The body bytes as sent. A "Content-Length" of their size is added
  // unless a "Content-Length" or "Transfer-Encoding" header was given (then
  // the bytes are framed as that header says).
  RequestBuilder& body(std::string bytes);

  // The request. Fails the current test when the server would refuse it;
  // the request then holds only the method and target.
  // REQUIRES: called once.
  Request& build();

 private:
  class StringBody;

  std::string method_;
  std::string target_;
  int version_ = 11;
  std::string lines_;  // as sent
  std::optional<std::string> body_;
  std::unique_ptr<StringBody> reader_;
  Request request_;
};

// Records what a handler writes, without a connection: the status, the
// header as it was when the status was set, every body byte (files written
// through writeFile read in), and the too-large mark. Beside it, the
// server's own reply code frames the reply into memory, so sent() shows
// the reply byte for byte as the server would send it. Only the wire shows
// what becomes of a request body the handler left unread: here it counts
// as settled, and the server is never stopping.
class ReplyRecorder final : public ResponseWriter {
 public:
  // For an HTTP/1.1 GET that lets the connection stay open.
  ReplyRecorder();
  // For this request: its method and version frame the reply.
  explicit ReplyRecorder(const Request& request);
  ReplyRecorder(const ReplyRecorder&) = delete;
  ReplyRecorder& operator=(const ReplyRecorder&) = delete;
  ~ReplyRecorder() override;

  Headers& header() override;
  void writeHeader(int status) override;
  // Returns what the server's reply returns (kInvalid for a body on a 304,
  // say), and records the bytes either way.
  platform::Status write(std::string_view data) override;
  platform::Status writeFile(platform::ReadFile& file, std::uint64_t offset,
                             std::uint64_t length) override;
  void markRequestTooLarge() override;

  // 0 while the handler has set none and written nothing.
  int status() const { return status_; }
  // The header as the status found it; the live map before then.
  const Headers& headers() const;
  const std::string& body() const { return body_; }
  bool tooLarge() const { return tooLarge_.load(); }

  // The reply as the server sends it once the handler has returned,
  // parsed as readResponse parses one; `raw` holds its every byte. Ends
  // the reply: write nothing after the first call.
  const Response& sent();
  // Whether the connection could carry another request after the reply.
  bool keptOpen();

 private:
  class StringSink;
  void end();

  std::unique_ptr<StringSink> sink_;
  std::unique_ptr<ReplyBuffer> reply_;
  bool head_ = false;
  int status_ = 0;
  Headers snapshot_;
  std::string body_;
  std::atomic<bool> tooLarge_{false};
  std::optional<Response> sent_;
  bool keptOpen_ = false;
};

// Runs the handler on the request and returns the reply as the server
// would send it.
Response serve(Handler& handler, Request& request);

}  // namespace http::testing
