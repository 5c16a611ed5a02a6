#pragma once

#include <filesystem>

#include <brindlex/desktop/gpu_monitor.hpp>

namespace brindlex {

// The busiest graphics processor's load and the thermal state from the kernel's sysfs under
// `root`.
//
// A processor is a DRM card ("card0", not its connectors "card0-DP-1" nor its render node
// "renderD128", which lead to the same device) whose device has "gpu_busy_percent", as amdgpu's
// have: its load is that figure; a card whose figure is no integer tells none. A card whose device
// the kernel has put to sleep counts as idle without being read, as reading the figure wakes the
// device. A figure below 0 counts as 0.
//
// The thermal state is the worst of the thermal zones': critical at or past a zone's critical
// trip point, serious past a hot or passive one, fair within 10 °C of any of those, else nominal.
// Fans' (active) trip points say nothing of how hot the machine is; a trip point at or below
// 0 °C is one the driver left unset.
class SysfsGpuMonitor final : public GpuMonitor {
  public:
    explicit SysfsGpuMonitor(std::filesystem::path root = "/sys") : root_(std::move(root)) {}

    // None when the DRM class cannot be listed or no card tells a load.
    std::optional<GpuLoad> load() const override;

  private:
    std::filesystem::path root_;
};

}  // namespace brindlex
