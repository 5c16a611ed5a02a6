#pragma once

#include <mutex>

#include <brindlex/desktop/gpu_monitor.hpp>

namespace brindlex {

// The test double of GpuMonitor: gives what the test set (no listing and nominal at first).
class FakeGpuMonitor final : public GpuMonitor {
  public:
    std::optional<nlohmann::json> accelerators() const override {
        std::lock_guard lock(mutex_);
        return accelerators_;
    }
    int thermalState() const override {
        std::lock_guard lock(mutex_);
        return thermal_;
    }

    void set(std::optional<nlohmann::json> accelerators, int thermalState = 0) {
        std::lock_guard lock(mutex_);
        accelerators_ = std::move(accelerators);
        thermal_ = thermalState;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<nlohmann::json> accelerators_;
    int thermal_ = 0;
};

}  // namespace brindlex
