#include <brindlex/runtime-doubles/fake_clock.hpp>

#include <algorithm>

namespace brindlex {

// No jump is missed: a watcher learns of one only by taking the lock that the caller holds from its
// check until it waits, so a jump after the check notifies a caller that is already waiting.
void FakeClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          TimePoint deadline) const {
    if (now() >= deadline) {
        return;
    }
    std::multiset<TimePoint>::iterator sleeper;
    {
        std::lock_guard sleepersLock(sleepersMutex_);
        sleeper = sleepers_.insert(deadline);
    }
    cv.wait(lock);
    std::lock_guard sleepersLock(sleepersMutex_);
    sleepers_.erase(sleeper);
}

void FakeClock::watch(Watcher& watcher) const {
    std::lock_guard lock(mutex_);
    watchers_.push_back(&watcher);
}

void FakeClock::unwatch(Watcher& watcher) const {
    std::lock_guard lock(mutex_);
    std::erase(watchers_, &watcher);
}

void FakeClock::advance(Duration by) {
    std::lock_guard lock(mutex_);
    now_.store(now_.load() + by);
    for (Watcher* watcher : watchers_) {
        watcher->clockJumped();
    }
}

std::vector<FakeClock::TimePoint> FakeClock::sleepers() const {
    std::lock_guard lock(sleepersMutex_);
    return {sleepers_.begin(), sleepers_.end()};
}

}  // namespace brindlex
