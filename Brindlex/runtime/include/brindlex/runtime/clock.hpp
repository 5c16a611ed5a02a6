#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brindlex {

// The time that queues and timers run by: the system's monotonic clock, or in tests a clock that
// moves only when told to, so that timer orders and long delays need no sleeping.
class Clock {
  public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    // Told each time a clock jumps. Its reaction must not call back into the clock.
    class Watcher {
      public:
        virtual void clockJumped() = 0;

      protected:
        ~Watcher() = default;
    };

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    // Blocks on `cv`, whose mutex `lock` holds, until `deadline` has come on this clock or `cv` is
    // notified; it may also return early for no reason.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline) const = 0;
    // A clock that jumps calls the watcher after every jump until it is unwatched; the system's
    // clock never jumps. Never called with the watcher's own locks held.
    virtual void watch(Watcher&) const {}
    virtual void unwatch(Watcher&) const {}
};

// CLOCK_MONOTONIC, which like the dispatch clock stands still while the machine sleeps.
const Clock& systemClock();

}  // namespace brindlex
