#include "upstream/body_hand_over.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace upstream {
namespace {

std::string pattern(std::size_t from, std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<char>((from + i) % 251);
  }
  return out;
}

TEST(BodyHandOver, KeepsOneDeliveryOverAndPausesBeyondIt) {
  BodyHandOver h;
  char buffer[10];
  EXPECT_FALSE(h.expect(buffer, sizeof buffer));
  EXPECT_TRUE(h.deliver("abcd", 4));
  EXPECT_TRUE(h.deliver("efghijkl", 8));  // two bytes over the buffer
  EXPECT_EQ(h.delivered(), 10u);
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
  h.withdraw();

  // Nobody waits and two bytes are kept over: the next delivery pauses.
  EXPECT_FALSE(h.deliver("mnop", 4));
  EXPECT_TRUE(h.hasSpare());
  EXPECT_EQ(h.takeSpare(buffer, 1), 1u);
  EXPECT_EQ(h.takeSpare(buffer + 1, 5), 1u);
  EXPECT_EQ(std::string(buffer, 2), "kl");
  EXPECT_FALSE(h.hasSpare());
  // The reader asks again: the paused transfer must resume, and delivers
  // the refused bytes again.
  EXPECT_TRUE(h.expect(buffer, sizeof buffer));
  EXPECT_TRUE(h.deliver("mnop", 4));
  EXPECT_EQ(std::string(buffer, h.delivered()), "mnop");
  EXPECT_FALSE(h.expect(buffer, sizeof buffer));
}

// Deliveries and reads of every size, with a transfer that makes a
// refused delivery again once resumed, as libcurl does: the reader gets
// every byte once, in order, and no more than one delivery is ever held.
TEST(BodyHandOver, PassesEveryByteOnceInOrder) {
  std::mt19937 random(7);
  const auto upTo = [&](std::size_t most) {
    return std::uniform_int_distribution<std::size_t>(1, most)(random);
  };
  constexpr std::size_t kBody = 200000;
  const std::string body = pattern(0, kBody);
  BodyHandOver h;
  std::size_t sent = 0;
  std::size_t refusedSize = 0;  // a delivery to make again, once resumed
  bool paused = false;
  std::string got;
  std::string buffer(5000, '\0');
  while (got.size() < kBody) {
    if (h.hasSpare()) {
      got.append(buffer.data(), h.takeSpare(buffer.data(), upTo(3000)));
      continue;
    }
    const std::size_t want = upTo(buffer.size());
    if (h.expect(buffer.data(), want)) paused = false;
    // The transfer delivers until the reader has bytes or it pauses.
    while (!paused && h.delivered() == 0 && sent < kBody) {
      const std::size_t size =
          refusedSize > 0 ? refusedSize : std::min(upTo(4000), kBody - sent);
      if (h.deliver(body.data() + sent, size)) {
        sent += size;
        refusedSize = 0;
        // Sometimes a second delivery in the same step.
        if (sent < kBody && upTo(2) == 1) {
          const std::size_t more = std::min(upTo(4000), kBody - sent);
          if (h.deliver(body.data() + sent, more)) {
            sent += more;
          } else {
            refusedSize = more;
            paused = true;
          }
        }
      } else {
        refusedSize = size;
        paused = true;
      }
    }
    got.append(buffer.data(), h.delivered());
    h.withdraw();
    ASSERT_LE(got.size(), kBody);
  }
  EXPECT_TRUE(got == body);
}

}  // namespace
}  // namespace upstream
