// The roots that the Linux upstream client's TLS connections verify
// against, parsed once and shared: reading and parsing the system's whole
// bundle costs tens of milliseconds, more than the rest of a handshake on
// loopback, and libcurl would do it again for every connection the pool
// opens (its own cache lives in a multi handle, and each pooled connection
// has a multi handle of its own).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/status.h"

namespace platform {

class TlsRoots {
 public:
  // What tells a changed file from the one read: a new file moved into
  // place changes the inode, an edit in place the size or the time.
  struct FileStamp {
    bool present = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  using Stamps = std::array<FileStamp, 3>;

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
  Status installInto(void* sslCtx);

  // Whether roots have been read (installInto may still find them out of
  // date).
  bool loaded() const;

  // The files as they are now.
  Stamps stamps() const;

  // Until roots are loaded, connections are better off loading them the
  // way libcurl does, after their first message has gone out, where it
  // overlaps the wait for the server. This keeps what such a connection's
  // OpenSSL SSL `ssl` trusts, read from the same files as they were at
  // `before`, for every later connection. Nothing when roots are loaded.
  void adoptFrom(void* ssl, const Stamps& before);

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

}  // namespace platform
