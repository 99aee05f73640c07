// The libcurl client (Linux) beyond the shared interface: the pool of idle
// connections it keeps itself. WinHTTP keeps its pool by its own rules and
// takes none of these.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "upstream/https_client.h"

namespace upstream {

struct CurlPoolLimits {
  // An idle connection closes after this long unused.
  std::chrono::seconds idleTimeout{90};
  // Beyond these the oldest idle connection, of the host and then of all,
  // closes to make room.
  std::size_t maxIdlePerHost = 2;
  std::size_t maxIdle = 100;
};

// newHttpsClient() is this with the limits above; tests give others.
std::shared_ptr<HttpsClient> newCurlHttpsClient(
    const HttpsClientSettings& settings, const CurlPoolLimits& pool);

}  // namespace upstream
