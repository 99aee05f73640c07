// The reply to an online call that cannot be completed, whether the relay
// is offline or the exchange with the service failed.
#pragma once

#include "http/message.h"

namespace relay {

// 503, "Content-Type: application/json" and {"error":"unavailable"}. Keeps
// every header set before it and sets nothing else.
// REQUIRES: no status or body byte has been written yet.
void unavailable(http::ResponseWriter& w);

}  // namespace relay
