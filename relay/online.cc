#include "relay/online.h"

#include "relay/exchange.h"
#include "relay/routes.h"
#include "relay/unavailable.h"

namespace relay {

void online(http::ResponseWriter& w, http::Request& r,
            const OnlineContext& context) {
  const onlineRoute* route = findOnlineRoute(r.path);
  if (route == nullptr) {
    http::notFound(w);
    return;
  }
  const FetchMarks marks{r.method, r.header.get("Sec-Fetch-Site"),
                         r.header.get("Sec-Fetch-Dest"),
                         r.header.get("Origin")};
  if (!admitted(*route, marks, context.host)) {
    w.writeHeader(403);
    return;
  }
  // Before the query or the body is looked at: offline, nothing about the
  // call matters, not even a body too large to relay.
  if (context.client == nullptr) {
    unavailable(w);
    return;
  }
  exchange(w, r, *route, *context.client);
}

}  // namespace relay
