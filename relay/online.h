// The online relay: the allow-list of the game's online calls.
#pragma once

#include <string_view>

#include "platform/https_client.h"
#include "server/http/message.h"

namespace relay {

// What the relay needs of the handler record.
struct OnlineContext {
  std::string_view host;            // the local authority, "127.0.0.1:port"
  platform::HttpsClient* client;    // null in offline mode
};

// Answers a request for "/coop" or a path under "/api/"; the common
// headers are already on the reply.
void online(http::ResponseWriter& w, http::Request& r,
            const OnlineContext& context);

}  // namespace relay
