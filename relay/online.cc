#include "relay/online.h"

namespace relay {

// Until the route table lands, no online call is known.
void online(http::ResponseWriter& w, http::Request&, const OnlineContext&) {
  http::notFound(w);
}

}  // namespace relay
