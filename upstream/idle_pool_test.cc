#include "upstream/idle_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace upstream {
namespace {

using std::chrono::seconds;

// Time that moves only when the test says. The pool's reaper, waiting on
// it, looks again every millisecond of real time.
class ManualClock final : public platform::TimeSource {
 public:
  Clock::time_point now() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  void waitUntil(std::condition_variable& changed,
                 std::unique_lock<std::mutex>& lock,
                 Clock::time_point) const override {
    changed.wait_for(lock, std::chrono::milliseconds(1));
  }
  void advance(Clock::duration by) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += by;
  }

 private:
  mutable std::mutex mu_;
  Clock::time_point now_{};
};

// Which handles have closed, in order; a handle records its name when it
// is destroyed.
class Closes {
 public:
  void add(std::string name) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      names_.push_back(std::move(name));
    }
    changed_.notify_all();
  }
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> lock(mu_);
    return names_;
  }
  // Until `count` handles have closed; false if that takes a minute.
  bool waitFor(std::size_t count) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, seconds(60),
                             [&] { return names_.size() >= count; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> names_;
};

struct Probe {
  Probe(std::string n, Closes& c) : name(std::move(n)), closes(c) {}
  ~Probe() { closes.add(name); }
  std::string name;
  Closes& closes;
};
using Handle = std::unique_ptr<Probe>;

class IdlePoolTest : public ::testing::Test {
 protected:
  Handle handle(const std::string& name) {
    return std::make_unique<Probe>(name, closes_);
  }
  std::string take(IdlePool<Handle>& pool, const std::string& key) {
    std::optional<Handle> got = pool.take(key);
    return got ? (*got)->name : "(none)";
  }

  // Before the pools, which close their handles into it.
  Closes closes_;
  ManualClock clock_;
};

TEST_F(IdlePoolTest, HandsOutTheLatestOfItsKeyAndKeepsTheLimits) {
  IdlePool<Handle> pool(2, 3, seconds(90), clock_);
  pool.park("a", handle("a1"));
  pool.park("b", handle("b1"));
  pool.park("a", handle("a2"));
  // The key's third: its oldest makes room.
  pool.park("a", handle("a3"));
  EXPECT_EQ(closes_.names(), std::vector<std::string>{"a1"});
  // The fourth in all: the oldest of all makes room.
  pool.park("c", handle("c1"));
  EXPECT_EQ(closes_.names(), (std::vector<std::string>{"a1", "b1"}));

  EXPECT_EQ(take(pool, "a"), "a3");
  EXPECT_EQ(take(pool, "a"), "a2");
  EXPECT_EQ(take(pool, "a"), "(none)");
  EXPECT_EQ(take(pool, "b"), "(none)");
  pool.closeAll();
  EXPECT_EQ(closes_.names(),
            (std::vector<std::string>{"a1", "b1", "a3", "a2", "c1"}));
}

TEST_F(IdlePoolTest, ClosesAHandleIdleForTheTimeOutWithoutACallComing) {
  IdlePool<Handle> pool(2, 100, seconds(90), clock_);
  pool.park("a", handle("old"));
  clock_.advance(seconds(60));
  pool.park("a", handle("young"));
  clock_.advance(seconds(29));
  EXPECT_TRUE(closes_.names().empty());

  clock_.advance(seconds(1));
  ASSERT_TRUE(closes_.waitFor(1));
  EXPECT_EQ(closes_.names(), std::vector<std::string>{"old"});
  EXPECT_EQ(take(pool, "a"), "young");
}

TEST_F(IdlePoolTest, NeverHandsOutAnExpiredHandle) {
  // A reaper that has not run yet: the call must not take the handle.
  IdlePool<Handle> pool(2, 100, seconds(90), clock_);
  pool.park("a", handle("a1"));
  clock_.advance(seconds(90));
  EXPECT_EQ(take(pool, "a"), "(none)");
  ASSERT_TRUE(closes_.waitFor(1));
  EXPECT_EQ(closes_.names(), std::vector<std::string>{"a1"});
}

TEST_F(IdlePoolTest, KeepsNothingWithALimitOfZero) {
  for (const auto& [perKey, all] : {std::pair{0, 100}, std::pair{2, 0}}) {
    IdlePool<Handle> pool(static_cast<std::size_t>(perKey),
                          static_cast<std::size_t>(all), seconds(90), clock_);
    pool.park("a", handle("a1"));
    EXPECT_EQ(take(pool, "a"), "(none)");
  }
  EXPECT_EQ(closes_.names(), (std::vector<std::string>{"a1", "a1"}));
}

}  // namespace
}  // namespace upstream
