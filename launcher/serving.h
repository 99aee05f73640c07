// The local game server from its start to its stop, with what it holds:
// the listener, the one shared `gameServer` record (and through it the
// upstream client) and the HTTP server over them. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/server.h"
#include "platform/socket.h"
#include "platform/status.h"
#include "server/game_server.h"
#include "upstream/https_client.h"

namespace launcher {

// Requests still running when the shell has gone get this long to finish.
inline constexpr std::chrono::seconds kStopGrace{2};

class Serving {
 public:
  // Takes the listener and builds the record from its port, the game
  // directory and the client (null when offline). Serves nothing yet.
  Serving(platform::Listener listener, std::string root,
          std::shared_ptr<upstream::HttpsClient> client);
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  ~Serving();

  // "127.0.0.1:" and the port, as the start URL names the server.
  const std::string& host() const { return gameServer_.record->host; }

  // Starts serving the listener on a background thread.
  // REQUIRES: called at most once.
  platform::Status start();

  // The graceful stop against a deadline kStopGrace from now; the deadline
  // is gone when it returns. True when requests were still running at the
  // deadline: their threads keep the record, and the client in it, alive
  // by themselves. Later calls do nothing and return false.
  bool stop();

 private:
  // Closes the record once it is destroyed; the server never holds a copy.
  struct ClosedRecord {
    ~ClosedRecord() { record->close(); }
    std::shared_ptr<server::GameServer> record;
  };

  // Stops the server on any way out that did not stop it already.
  struct StoppedServer {
    ~StoppedServer() { stop(); }
    bool stop();
    http::Server server;
    bool started = false;
    bool stopped = false;
  };

  // Declared in the order they are acquired, so they are released in the
  // reverse: the server is stopped, then `close` of the record releases
  // the client's idle connections, then the listener is closed (the stop
  // has closed it already; this second close does nothing).
  std::unique_ptr<platform::Listener> listener_;
  ClosedRecord gameServer_;
  StoppedServer server_;
};

}  // namespace launcher
