#pragma once

#include <mutex>

#include <brindlex/desktop/power_sources.hpp>

namespace brindlex {

// The test double of PowerSources: gives what the test set (nothing at first).
class FakePowerSources final : public PowerSources {
  public:
    std::optional<nlohmann::json> descriptions() const override {
        std::lock_guard lock(mutex_);
        return descriptions_;
    }

    void setDescriptions(std::optional<nlohmann::json> descriptions) {
        std::lock_guard lock(mutex_);
        descriptions_ = std::move(descriptions);
    }

  private:
    mutable std::mutex mutex_;
    std::optional<nlohmann::json> descriptions_;
};

}  // namespace brindlex
