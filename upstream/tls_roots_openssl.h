// The roots that the Linux upstream client's TLS connections verify
// against, parsed once and shared: reading and parsing the system's whole
// bundle costs tens of milliseconds, more than the rest of a handshake on
// loopback, and libcurl would do it again for every connection the pool
// opens (its own cache lives in a multi handle, and each pooled connection
// has a multi handle of its own).
#pragma once

#include <memory>
#include <string>

#include "platform/status.h"

namespace upstream {

class TlsRoots {
 public:
  // The system's bundle file and hashed folder (either may be empty) and,
  // for tests, a PEM file of extra roots ("" for none).
  TlsRoots(std::string bundle, std::string folder, std::string extraFile);
  ~TlsRoots();
  TlsRoots(const TlsRoots&) = delete;
  TlsRoots& operator=(const TlsRoots&) = delete;

  // Gives the OpenSSL SSL_CTX `sslCtx` the current roots. They are read at
  // the first connection and again only after one of their files changed,
  // as a system update of the store changes them. An error when a file
  // cannot be read, so the connection fails rather than trusting less or
  // more than it should. Safe from any number of threads.
  platform::Status installInto(void* sslCtx);

  // Starts reading the roots on a thread of their own, once, so that the
  // first connection's read overlaps its name lookup, its TCP handshake
  // and its proxy's tunnel, as libcurl's own read would overlap the wait
  // for the server's first reply.
  void prefetch();

 private:
  struct Loaded;
  const std::string bundle_;
  const std::string folder_;
  const std::string extraFile_;
  std::unique_ptr<Loaded> loaded_;
};

// The roots every client of this process shares for the same extra file:
// one parse for all of them while any of them lives.
std::shared_ptr<TlsRoots> sharedTlsRoots(const std::string& bundle,
                                         const std::string& folder,
                                         const std::string& extraFile);

}  // namespace upstream
