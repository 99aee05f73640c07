// How both clients wait on the calling thread for the system's work on a
// call: a step of that work, then the call's limits, then a short wait. So
// a cancellation or a passed limit is seen within one poll interval
// whatever the system is doing, and both builds end a call alike.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/clock.h"
#include "platform/status.h"

namespace upstream {

using platform::Clock;

// How soon a waiting call notices that it was cancelled or ran out of time
// while the system has nothing to report.
inline constexpr std::chrono::milliseconds kPollInterval{50};

class CallLimits {
 public:
  // `cancelled` is the request's own, polled on the calling thread; it may
  // be empty.
  CallLimits(Clock::time_point deadline, std::chrono::seconds handshakeLimit,
             std::function<bool()> cancelled);

  Clock::time_point deadline() const { return deadline_; }
  bool pastDeadline() const { return Clock::now() >= deadline_; }

  // The poll interval, cut short at the deadline.
  Clock::duration slice() const;

  // Why the call must end now, asked in this order: its caller gave it up,
  // its own limit passed, the TLS handshake under way since
  // `handshakeStart` outlasted its limit. nullopt while none holds.
  std::optional<platform::Status> passed(
      std::optional<Clock::time_point> handshakeStart) const;

  static platform::Status timedOut();

  // Runs one operation of the system to its end: `progress()` moves it on
  // and yields its outcome once it has one (nullopt until then);
  // `handshakeStart()` says since when a TLS handshake of the call has
  // been under way (nullopt when none is); `wait()` blocks until there may
  // be news, for about one poll interval at most. Returns the outcome or
  // the reason a limit gives; on an error the caller abandons the call.
  template <typename Progress, typename HandshakeStart, typename Wait>
  platform::Status await(Progress&& progress, HandshakeStart&& handshakeStart,
                         Wait&& wait) const {
    while (true) {
      if (std::optional<platform::Status> outcome = progress()) {
        return *outcome;
      }
      if (std::optional<platform::Status> why = passed(handshakeStart())) {
        return *why;
      }
      wait();
    }
  }

 private:
  Clock::time_point deadline_;
  std::chrono::seconds handshakeLimit_;
  std::function<bool()> cancelled_;
};

}  // namespace upstream
