#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include <brindlex/runtime/clock.hpp>

namespace brindlex {

// The test double of Clock: starts at an arbitrary point and moves only through `advance`.
class FakeClock final : public Clock {
  public:
    TimePoint now() const override { return now_.load(); }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) const override;
    void watch(Watcher& watcher) const override;
    void unwatch(Watcher& watcher) const override;

    // Moves the time forward and wakes everything that waits on this clock.
    void advance(Duration by);
    // The deadlines that threads now wait for on this clock, earliest first.
    std::vector<TimePoint> sleepers() const;

  private:
    std::atomic<TimePoint> now_{TimePoint{std::chrono::hours(1)}};
    mutable std::mutex mutex_;  // guards watchers_; held while they are told of a jump
    mutable std::vector<Watcher*> watchers_;
    // Apart from mutex_: taken by waiters, who hold their own locks, which a jump takes too.
    mutable std::mutex sleepersMutex_;
    mutable std::multiset<TimePoint> sleepers_;
};

}  // namespace brindlex
