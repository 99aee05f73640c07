// The exchange of one admitted online call with its remote service.
#pragma once

#include "http/message.h"
#include "relay/routes.h"
#include "upstream/https_client.h"

namespace relay {

// Calls the route's service through `client` and relays the answer:
// the filtered query, at most relayBodyLimit body bytes on POST routes,
// "Origin" set to siteOrigin, the player cookie on the routes that carry
// it, and nothing else of the browser's request. The service's status and
// body come back as "application/json" with a renewed player cookie where
// one passes the filter; none of the service's other headers. A declared
// body over the limit gets a bare 413; any failure on the way, and any
// redirect, gets `unavailable`. Both bodies stream through; neither is
// held whole. Runs on the request's thread; the call is abandoned when
// the browser's connection drops.
void exchange(http::ResponseWriter& w, http::Request& r,
              const onlineRoute& route, upstream::HttpsClient& client);

}  // namespace relay
