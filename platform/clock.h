// The one clock that time-outs and deadlines are measured on: monotonic,
// so a change of the wall clock neither ends a wait early nor stretches it.
#pragma once

#include <chrono>

namespace platform {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// A deadline that never passes.
inline constexpr Deadline kNoDeadline = Deadline::max();

}  // namespace platform
