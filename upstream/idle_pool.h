// A pool of idle connection handles kept by the host they lead to: the
// libcurl client's, whose handles each hold one idle connection and close
// it when destroyed. Limits per key and in all, and an idle time-out kept
// by a thread of the pool's own, all read on a clock passed in, so that a
// test can move time on.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/clock.h"

namespace upstream {

using platform::Clock;

template <typename Handle>
class IdlePool {
 public:
  IdlePool(std::size_t maxIdlePerKey, std::size_t maxIdle,
           std::chrono::seconds idleTimeout,
           const platform::TimeSource& clock = platform::steadyTimeSource())
      : maxIdlePerKey_(maxIdlePerKey),
        maxIdle_(maxIdle),
        idleTimeout_(idleTimeout),
        clock_(clock),
        reaper_([this] { reap(); }) {}

  IdlePool(const IdlePool&) = delete;
  IdlePool& operator=(const IdlePool&) = delete;

  ~IdlePool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    reaper_.join();
  }

  // The handle parked last under `key` that has not outlived the idle
  // time-out, or nullopt. Expired handles close on the way.
  std::optional<Handle> take(const std::string& key) {
    std::list<Parked> expired;
    std::optional<Handle> found;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const Clock::time_point now = clock_.now();
      // The most recently parked first: its connection is the likeliest
      // to be alive.
      for (auto it = idle_.end(); it != idle_.begin();) {
        --it;
        if (it->key != key || now - it->since >= idleTimeout_) continue;
        found.emplace(std::move(it->handle));
        idle_.erase(it);
        break;
      }
      moveExpired(now, expired);
    }
    return found;
  }

  // Keeps a handle within the limits; the oldest idle one of the key, and
  // then of all, closes to make room.
  void park(std::string key, Handle handle) {
    std::list<Parked> evicted;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (maxIdlePerKey_ == 0 || maxIdle_ == 0 || stopping_) {
        return;  // `handle` closes on the way out, after the lock
      }
      const auto sameKey = [&](const Parked& p) { return p.key == key; };
      if (static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(),
                                                 sameKey)) >= maxIdlePerKey_) {
        evicted.splice(evicted.end(), idle_,
                       std::find_if(idle_.begin(), idle_.end(), sameKey));
      }
      if (idle_.size() >= maxIdle_) {
        evicted.splice(evicted.end(), idle_, idle_.begin());
      }
      idle_.push_back(Parked{std::move(key), std::move(handle), clock_.now()});
    }
    changed_.notify_all();
  }

  void closeAll() {
    std::list<Parked> all;
    std::lock_guard<std::mutex> lock(mu_);
    all.swap(idle_);
    // `all` closes after the lock is released: declared before it.
  }

 private:
  struct Parked {
    std::string key;
    Handle handle;
    Clock::time_point since;
  };

  // REQUIRES: mu_ held. Oldest first, so the first young one ends it.
  void moveExpired(Clock::time_point now, std::list<Parked>& out) {
    while (!idle_.empty() && now - idle_.front().since >= idleTimeout_) {
      out.splice(out.end(), idle_, idle_.begin());
    }
  }

  // Closes each handle once it has been idle for the time-out, whether or
  // not any call comes to take one.
  void reap() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
      if (idle_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const Clock::time_point due = idle_.front().since + idleTimeout_;
      if (clock_.now() < due) {
        clock_.waitUntil(changed_, lock, due);
        continue;
      }
      std::list<Parked> expired;
      moveExpired(clock_.now(), expired);
      // Closing connections takes no lock of ours.
      lock.unlock();
      expired.clear();
      lock.lock();
    }
  }

  const std::size_t maxIdlePerKey_;
  const std::size_t maxIdle_;
  const std::chrono::seconds idleTimeout_;
  const platform::TimeSource& clock_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::list<Parked> idle_;  // oldest first
  bool stopping_ = false;
  std::thread reaper_;  // last: it starts once the rest is ready
};

}  // namespace upstream
