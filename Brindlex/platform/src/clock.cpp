#include <brindlex/platform/clock.hpp>

namespace brindlex {

namespace {

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) const override {
        cv.wait_until(lock, deadline);
    }
};

}  // namespace

const Clock& systemClock() {
    // Never destroyed: threads that outlive main, such as the core's, may still use it at exit.
    static const auto* const clock = new const SystemClock;
    return *clock;
}

}  // namespace brindlex
