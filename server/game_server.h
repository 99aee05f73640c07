// The handler of the local server: the gate every request passes, then the
// dispatch to the static game files or the online relay.
#pragma once

#include <memory>
#include <string>

#include "http/message.h"
#include "upstream/https_client.h"

namespace server {

// Built once before the server starts and only read afterwards, by the
// request threads; the launcher and the server share this one record.
struct GameServer final : http::Handler {
  std::string host;  // "127.0.0.1:" and the port, as the browser sends it
  std::string root;  // the game directory
  std::shared_ptr<upstream::HttpsClient> client;  // empty when offline

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) override;

  // Releases the client's idle pooled connections; nothing when offline.
  void close();
};

}  // namespace server
