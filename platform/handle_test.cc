#include "platform/handle.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

// Records what is closed, so a double close or a leak shows.
std::vector<int> closed;

struct FakeTraits {
  using Native = int;
  static constexpr Native invalid() { return 0; }
  static void close(Native handle) { closed.push_back(handle); }
};

using Fake = UniqueHandle<FakeTraits>;

TEST(UniqueHandle, EachHandleIsClosedOnceByItsLastOwner) {
  closed.clear();
  {
    Fake a(1);
    Fake b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), 1);

    Fake c(2);
    c = std::move(b);  // 2 goes now, 1 moves on
    EXPECT_EQ(closed, std::vector<int>{2});
    EXPECT_EQ(c.get(), 1);

    Fake& self = c;
    c = std::move(self);
    EXPECT_EQ(c.get(), 1);

    Fake d(3);
    const int kept = d.release();  // the caller closes it, not d
    EXPECT_EQ(kept, 3);
    d.reset(4);
    d.reset();
    EXPECT_EQ(closed, (std::vector<int>{2, 4}));
  }
  EXPECT_EQ(closed, (std::vector<int>{2, 4, 1}));
}

TEST(UniqueHandle, ResetToTheHandleHeldKeepsItOpen) {
  closed.clear();
  {
    Fake a(5);
    a.reset(a.get());
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(a.get(), 5);
  }
  EXPECT_EQ(closed, std::vector<int>{5});
}

}  // namespace
}  // namespace platform
