#include "upstream/call_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace upstream {
namespace {

using platform::Code;
using platform::Status;
using std::chrono::hours;
using std::chrono::seconds;

// Which limit ends a call when several hold at once, and that a call
// within all of them goes on. Times are far from now, so no case races
// the clock.
TEST(CallLimits, NamesTheFirstLimitThatHolds) {
  const Clock::time_point now = Clock::now();
  struct Case {
    const char* name;
    bool cancelled;
    Clock::time_point deadline;
    std::optional<Clock::time_point> handshakeStart;
    std::optional<Code> want;
    std::string message;
  };
  const Case cases[] = {
      {"within every limit", false, now + hours(1), now, std::nullopt, ""},
      {"no handshake under way", false, now + hours(1), std::nullopt,
       std::nullopt, ""},
      {"cancelled, past the limit too", true, now - seconds(1), now - hours(1),
       Code::kClosed, "upstream call cancelled"},
      {"past the call's limit and the handshake's", false, now - seconds(1),
       now - hours(1), Code::kTimeout, "upstream call time limit passed"},
      {"a handshake past its own limit", false, now + hours(1),
       now - seconds(11), Code::kTimeout,
       "upstream TLS handshake time limit passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallLimits limits(c.deadline, seconds(10),
                            [&] { return c.cancelled; });
    const std::optional<Status> why = limits.passed(c.handshakeStart);
    ASSERT_EQ(why.has_value(), c.want.has_value());
    if (!why) continue;
    EXPECT_EQ(why->code(), *c.want);
    EXPECT_EQ(why->message(), c.message);
  }
  EXPECT_FALSE(CallLimits(now + hours(1), seconds(10), nullptr)
                   .passed(std::nullopt)
                   .has_value());
}

// The outcome of the operation wins over a limit that passes at the same
// step, and a limit ends a wait that would never end by itself.
TEST(CallLimits, AwaitEndsAtTheOutcomeOrAtALimit) {
  bool cancelled = false;
  const CallLimits limits(Clock::now() + hours(1), seconds(10),
                          [&] { return cancelled; });
  int steps = 0;
  const auto noHandshake = [] { return std::optional<Clock::time_point>(); };
  Status done = limits.await(
      [&]() -> std::optional<Status> {
        if (++steps < 3) return std::nullopt;
        cancelled = true;
        return Status(Code::kNotFound, "the operation's own");
      },
      noHandshake, [] {});
  EXPECT_EQ(done.code(), Code::kNotFound);
  EXPECT_EQ(steps, 3);

  int waits = 0;
  cancelled = false;
  Status ended =
      limits.await([]() { return std::optional<Status>(); }, noHandshake,
                   [&] {
                     if (++waits == 2) cancelled = true;
                   });
  EXPECT_EQ(ended.code(), Code::kClosed);
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(limits.slice(), kPollInterval);
  EXPECT_EQ(CallLimits(Clock::now() - seconds(1), seconds(10), nullptr).slice(),
            Clock::duration::zero());
}

}  // namespace
}  // namespace upstream
