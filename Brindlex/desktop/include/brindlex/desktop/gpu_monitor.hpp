#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace brindlex {

// The graphics processors' load and the machine's thermal state, as the Mac reports them; they
// travel together because the GPU tile is their only reader. Safe from any thread.
class GpuMonitor {
  public:
    virtual ~GpuMonitor() = default;

    // The properties of each graphics processor, whose "PerformanceStatistics" object holds its
    // load in per cent as "Device Utilization %" or "GPU Activity(%)"; none when the processors
    // cannot be listed.
    virtual std::optional<nlohmann::json> accelerators() const = 0;
    // 0 nominal, 1 fair, 2 serious, 3 critical.
    virtual int thermalState() const = 0;
};

// Linux has no common source of either: no processor reports a load, and the state is nominal.
class NoGpuMonitor final : public GpuMonitor {
  public:
    std::optional<nlohmann::json> accelerators() const override { return nlohmann::json::array(); }
    int thermalState() const override { return 0; }
};

// The monitor the app reads.
GpuMonitor& systemGpuMonitor();

}  // namespace brindlex
