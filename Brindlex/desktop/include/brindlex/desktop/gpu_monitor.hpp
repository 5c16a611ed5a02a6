#pragma once

#include <optional>

namespace brindlex {

// How hot the machine runs, from cool to about to shut down.
enum class ThermalState { nominal, fair, serious, critical };

// The busiest graphics processor's load, in per cent as the processor reports it, and the
// machine's thermal state; they travel together because the GPU tile is their only reader.
struct GpuLoad {
    double percent = 0;
    ThermalState thermal = ThermalState::nominal;

    friend bool operator==(const GpuLoad&, const GpuLoad&) = default;
};

// Safe from any thread.
class GpuMonitor {
  public:
    virtual ~GpuMonitor() = default;

    // None when no processor reports a load.
    virtual std::optional<GpuLoad> load() const = 0;
};

}  // namespace brindlex
