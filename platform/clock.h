// The one clock that time-outs and deadlines are measured on: monotonic,
// so a change of the wall clock neither ends a wait early nor stretches it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// A deadline that never passes.
inline constexpr Deadline kNoDeadline = Deadline::max();

// The milliseconds left until `deadline`, as the system's waits take them
// (poll, WSAPoll): -1 for no deadline, 0 once it has passed, rounded up so
// that a wait never ends before it, and capped at 2^30 so that the int
// holds it. A wait that hits the cap ends early; its caller waits again.
int pollTimeoutMs(Deadline deadline);

// The clock as an object, for code that keeps time on its own thread and
// whose tests move time on instead of sleeping. Both members are safe from
// any thread.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Deadline now() const = 0;
  // Waits on `changed`, whose mutex `lock` holds, until it is notified or
  // `until` has come by this clock; may return sooner.
  virtual void waitUntil(std::condition_variable& changed,
                         std::unique_lock<std::mutex>& lock,
                         Deadline until) const = 0;
};

// Clock itself, for all but a test's code.
const TimeSource& steadyTimeSource();

}  // namespace platform
