// Test support for the local HTTP server: a server on a free loopback port
// and a raw client that reads replies byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "http/server.h"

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
  bool stopped_ = false;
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
// current test and returns what it has on a time-out.
Response readResponse(platform::Socket& socket, bool head = false,
                      std::chrono::milliseconds timeout =
                          std::chrono::seconds(10));

// Everything the peer sends until it closes the connection.
std::string readUntilClose(platform::Socket& socket,
                           std::chrono::milliseconds timeout =
                               std::chrono::seconds(10));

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

}  // namespace http::testing
