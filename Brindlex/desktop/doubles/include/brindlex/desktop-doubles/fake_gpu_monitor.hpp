#pragma once

#include <mutex>

#include <brindlex/desktop/gpu_monitor.hpp>

namespace brindlex {

// The test double of GpuMonitor: gives what the test set (no load at first).
class FakeGpuMonitor final : public GpuMonitor {
  public:
    std::optional<GpuLoad> load() const override {
        std::lock_guard lock(mutex_);
        return load_;
    }

    void set(std::optional<GpuLoad> load) {
        std::lock_guard lock(mutex_);
        load_ = load;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<GpuLoad> load_;
};

}  // namespace brindlex
