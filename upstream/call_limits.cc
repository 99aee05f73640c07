#include "upstream/call_limits.h"

#include <algorithm>
#include <utility>

namespace upstream {

using platform::Code;
using platform::Status;

CallLimits::CallLimits(Clock::time_point deadline,
                       std::chrono::seconds handshakeLimit,
                       std::function<bool()> cancelled)
    : deadline_(deadline),
      handshakeLimit_(handshakeLimit),
      cancelled_(std::move(cancelled)) {}

Clock::duration CallLimits::slice() const {
  return std::min<Clock::duration>(
      kPollInterval, std::max<Clock::duration>(deadline_ - Clock::now(),
                                               Clock::duration::zero()));
}

std::optional<Status> CallLimits::passed(
    std::optional<Clock::time_point> handshakeStart) const {
  if (cancelled_ && cancelled_()) {
    return Status(Code::kClosed, "upstream call cancelled");
  }
  if (pastDeadline()) return timedOut();
  if (handshakeStart && Clock::now() - *handshakeStart >= handshakeLimit_) {
    return Status(Code::kTimeout, "upstream TLS handshake time limit passed");
  }
  return std::nullopt;
}

Status CallLimits::timedOut() {
  return Status(Code::kTimeout, "upstream call time limit passed");
}

}  // namespace upstream
