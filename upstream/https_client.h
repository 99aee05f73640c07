// The shared upstream HTTPS client. One instance serves every request
// thread at once and keeps a pool of connections; it is thread-safe. A
// call runs on the calling thread: send() returns once the reply's status
// and header lines are in, and the reply's body is then pulled as it
// arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/headers.h"
#include "platform/status.h"

namespace upstream {

// What both clients honour. Each keeps its pool of idle connections by
// its own rules: see https_client_curl.h for the libcurl client's.
struct HttpsClientSettings {
  // The product token every call sends as "User-Agent"; the program names
  // itself here.
  std::string userAgent;
  // Covers connect, TLS handshake, sending, waiting and reading the body.
  std::chrono::milliseconds callTimeout{14000};
  // The TLS handshake of a new connection (through a proxy, with its
  // CONNECT exchange), within the call's limit.
  std::chrono::seconds tlsHandshakeTimeout{10};
  // Tests only: a PEM file of extra roots to trust besides the system's.
  // The launcher never sets it. Windows trusts what its certificate stores
  // trust, and tests add their authority there instead.
  std::string extraRootsFile;
};

// A request body pulled by the client as it sends: read() yields up to n
// bytes, 0 at the end, or an error that abandons the call.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual platform::Result<std::size_t> read(char* buffer, std::size_t n) = 0;
};

struct HttpsRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // "https://host/path?query"
  // Sent as given, and nothing else of ours but the client's own
  // "User-Agent", "Accept-Encoding" and framing.
  http::Headers headers;
  // The body, sent without a declared length (chunked on HTTP/1.1). A
  // POST without one goes out with "Content-Length: 0"; a GET never has
  // one.
  BodySource* body = nullptr;
  // Polled on the calling thread while the call waits; true abandons it.
  std::function<bool()> cancelled;
};

// The reply: status and every header line (each "Set-Cookie" line on its
// own) as received, gzip already decoded. Destroying it closes the body.
class HttpsReply {
 public:
  virtual ~HttpsReply() = default;

  int status = 0;
  http::Headers headers;

  // Up to n body bytes as they arrive; 0 at the end. Fails once the
  // call's time limit passes or the call is cancelled.
  virtual platform::Result<std::size_t> read(char* buffer, std::size_t n) = 0;
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;

  // Makes the call. A redirect is not followed: a 3xx comes back as the
  // reply. Errors: no connection, TLS or proxy failure, the time limit,
  // cancellation, the body source's own error.
  virtual platform::Result<std::unique_ptr<HttpsReply>> send(
      HttpsRequest& request) = 0;

  // Closes the pooled connections that no call is using; calls in flight
  // are not disturbed.
  virtual void closeIdleConnections() = 0;
};

std::shared_ptr<HttpsClient> newHttpsClient(
    const HttpsClientSettings& settings);

}  // namespace upstream
