// The tests' side of the fake remote services (fake_services.py): a
// session of their own on the running daemon, with an HTTPS port that
// answers by a script, a CONNECT proxy in front of it, and the recording
// of everything both saw. Everything goes over loopback TCP, so the same
// code serves the native tests and the Windows ones under Wine.
//
// The daemon is started by the CTest fixture "mf_fake_services" (see
// fake_services.cmake). A FakeServices object is used by one test; its
// const methods may be called from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace fakes {

struct RecordedConnection {
  int id = 0;
  int clientPort = 0;
  std::string alpn;        // "-" when none was agreed
  std::string serverName;  // the SNI name, "-" when none was sent
};

struct RecordedRequest {
  int connection = 0;
  std::string method;
  std::string target;
  std::string version;
  // Every header line in the order received, the name as the client
  // wrote it and the value without surrounding white space.
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;
  bool complete = false;  // the whole body came before the client stopped
  std::string body;

  // The value of each header of that name, matched without regard to
  // letter case, in order.
  std::vector<std::string> values(std::string_view name) const;
};

struct Recording {
  std::vector<RecordedConnection> connections;
  std::vector<std::string> tlsFailures;
  std::vector<int> closedConnections;       // ids, in the order they ended
  std::vector<std::string> connectTargets;  // as the proxy was asked
  std::vector<std::string> proxyRequests;   // anything but CONNECT
  std::vector<RecordedRequest> requests;
};

class FakeServices {
 public:
  // Opens a session answering by `script` (the JSON described at the top
  // of fake_services.py). Fails when the daemon is not running.
  static platform::Result<FakeServices> open(std::string_view script);

  FakeServices(FakeServices&& other) noexcept;
  FakeServices& operator=(FakeServices&&) = delete;
  ~FakeServices();  // closes the session and every connection it holds

  std::uint16_t httpsPort() const { return httpsPort_; }
  std::uint16_t proxyPort() const { return proxyPort_; }

  // "https://127.0.0.1:<port>" + pathAndQuery, straight to the services.
  std::string url(std::string_view pathAndQuery) const;
  // "http://127.0.0.1:<proxy port>", for "HTTPS_PROXY".
  std::string proxyUrl() const;

  // The PEM file of the authority that issued the services' certificate.
  const std::string& authorityFile() const { return authorityFile_; }
  // The service host names the certificate is issued for (besides
  // "localhost" and 127.0.0.1); reach them through the proxy.
  const std::vector<std::string>& serviceHosts() const { return hosts_; }

  platform::Result<Recording> recording() const;

  // Lets every reply held by "holdAfterBytes" go on.
  platform::Status release() const;

  // Until the services have read the head of at least `count` requests;
  // kTimeout after `limit`.
  platform::Status waitForRequests(int count,
                                   std::chrono::milliseconds limit) const;

  // Until the proxy has been asked for at least `count` tunnels (held
  // ones included); kTimeout after `limit`.
  platform::Status waitForConnects(int count,
                                   std::chrono::milliseconds limit) const;

  // Until at least `count` of the services' connections have ended;
  // kTimeout after `limit`.
  platform::Status waitForClosedConnections(
      int count, std::chrono::milliseconds limit) const;

  // Until the services have received at least `bytes` request body bytes
  // in all; kTimeout after `limit`.
  platform::Status waitForBodyBytes(std::uint64_t bytes,
                                    std::chrono::milliseconds limit) const;

 private:
  FakeServices() = default;
  platform::Result<std::string> ask(const std::string& line) const;

  std::uint16_t controlPort_ = 0;
  int session_ = 0;
  std::uint16_t httpsPort_ = 0;
  std::uint16_t proxyPort_ = 0;
  std::string authorityFile_;
  std::vector<std::string> hosts_;
};

// Byte i of the body that "bodyBytes" makes. Its period, 251, is prime,
// so a lost or repeated block of any buffer-sized length shows.
inline char patternByte(std::uint64_t i) { return static_cast<char>(i % 251); }
std::string patternBytes(std::uint64_t from, std::size_t count);

// The folder where the running daemon keeps its port and authorities:
// "MF_FAKES_STATE" when set, else tests/fakes/state of the build holding
// this program, found upward from the program's own folder (so the path
// holds under Wine too).
platform::Result<std::string> stateDirectory();

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace fakes
