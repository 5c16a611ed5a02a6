/*
 * Supplies one process-wide clock on steady_clock, which changes of wall time do not move.
 */
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/never_destroyed.hpp>

namespace brindlex {

namespace {

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) const override {
        // Can also return early, on a notification or spuriously, so the caller must recheck its
        // condition.
        cv.wait_until(lock, deadline);
    }
};

}  // namespace

const Clock& systemClock() {
    return neverDestroyed<const SystemClock>();
}

}  // namespace brindlex
