#include "platform/clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;

TEST(PollTimeoutMs, NeverEndsAWaitBeforeItsDeadline) {
  EXPECT_EQ(pollTimeoutMs(kNoDeadline), -1);
  EXPECT_EQ(pollTimeoutMs(Clock::now() - hours(1)), 0);

  // Less than a millisecond left is one, not zero, while it lasts: a zero
  // would turn the wait into a busy loop up to the deadline.
  const Deadline soon = Clock::now() + microseconds(900);
  const int ms = pollTimeoutMs(soon);
  if (ms == 0) {
    EXPECT_GE(Clock::now(), soon);
  } else {
    EXPECT_EQ(ms, 1);
  }

  const int hour = pollTimeoutMs(Clock::now() + hours(1));
  EXPECT_LE(hour, 3'600'000);
  EXPECT_GT(hour, 3'600'000 - 60'000);

  // Far deadlines are cut to what an int holds; the caller waits again.
  EXPECT_EQ(pollTimeoutMs(Clock::now() + hours(24 * 100)), 1 << 30);
}

}  // namespace
}  // namespace platform
