/*
 * Turns a deadline into a poll time-out and supplies the real steady clock behind the TimeSource
 * interface.
 */
#include "platform/clock.h"

#include <algorithm>

namespace platform {
namespace {

class SteadyTimeSource final : public TimeSource {
 public:
  Deadline now() const override { return Clock::now(); }
  void waitUntil(std::condition_variable& changed,
                 std::unique_lock<std::mutex>& lock,
                 Deadline until) const override {
    changed.wait_until(lock, until);
  }
};

}  // namespace

int pollTimeoutMs(Deadline deadline) {
  // Tested first, because the subtraction below would make kNoDeadline a huge but finite wait, cut
  // to 2^30 ms, instead of an endless one.
  if (deadline == kNoDeadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

const TimeSource& steadyTimeSource() {
  static const SteadyTimeSource clock;
  return clock;
}

}  // namespace platform
