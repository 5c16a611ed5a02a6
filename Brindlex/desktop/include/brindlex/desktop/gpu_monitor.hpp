#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace brindlex {

// The graphics processors' load and the machine's thermal state, in the shape the Mac reports
// them in; they travel together because the GPU tile is their only reader. Safe from any thread.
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

}  // namespace brindlex
