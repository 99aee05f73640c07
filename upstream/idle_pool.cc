#include "upstream/idle_pool.h"

namespace upstream {
namespace {

class SteadyPoolClock final : public PoolClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  void waitUntil(std::condition_variable& changed,
                 std::unique_lock<std::mutex>& lock,
                 Clock::time_point until) const override {
    changed.wait_until(lock, until);
  }
};

}  // namespace

const PoolClock& steadyPoolClock() {
  static const SteadyPoolClock clock;
  return clock;
}

}  // namespace upstream
