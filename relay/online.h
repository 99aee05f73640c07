// The online relay: the allow-list of the game's online calls, admitted
// and relayed.
#pragma once

#include <string_view>

#include "http/message.h"
#include "upstream/https_client.h"

namespace relay {

// What the relay needs of the handler record.
struct OnlineContext {
  std::string_view host;          // the local authority, "127.0.0.1:port"
  upstream::HttpsClient* client;  // null in offline mode
};

// Answers a request whose path isOnlinePath (relay/routes.h); the common
// headers are already on the reply. A path outside the route table gets
// the not-found reply, a call that is not the game page's own script fetch
// a bare 403, and an admitted call in offline mode `unavailable`; every
// other call is relayed to its service. Safe to call from many request
// threads at once; takes no lock.
void online(http::ResponseWriter& w, http::Request& r,
            const OnlineContext& context);

}  // namespace relay
