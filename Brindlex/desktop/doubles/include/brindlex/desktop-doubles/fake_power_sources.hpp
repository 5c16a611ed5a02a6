#pragma once

#include <mutex>

#include <brindlex/desktop/power_sources.hpp>

namespace brindlex {

// The test double of PowerSources: gives what the test set (nothing at first).
class FakePowerSources final : public PowerSources {
  public:
    std::optional<Battery> battery() const override {
        std::lock_guard lock(mutex_);
        return battery_;
    }

    void setBattery(std::optional<Battery> battery) {
        std::lock_guard lock(mutex_);
        battery_ = battery;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<Battery> battery_;
};

}  // namespace brindlex
