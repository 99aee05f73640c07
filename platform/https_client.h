// The shared upstream HTTPS client. One instance serves every request
// thread at once and keeps a pool of connections; it is thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace platform {

struct HttpsClientSettings {
  // Covers connect, TLS handshake, sending, waiting and reading the body.
  std::chrono::seconds callTimeout{14};
  std::chrono::seconds connectTimeout{30};
  std::chrono::seconds tlsHandshakeTimeout{10};
  std::chrono::seconds idleConnectionTimeout{90};
  std::size_t maxIdleConnectionsPerHost = 2;
  std::size_t maxIdleConnections = 100;
  bool followRedirects = false;  // a 3xx comes back as the reply
  bool cookieStore = false;      // cookies travel only as the relay sets them
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;

  // Closes the pooled connections that no call is using; calls in flight
  // are not disturbed.
  virtual void closeIdleConnections() = 0;
};

std::shared_ptr<HttpsClient> newHttpsClient(const HttpsClientSettings& settings);

}  // namespace platform
