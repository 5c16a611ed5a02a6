/*
 * Reports the load of the busiest graphics card together with the machine's worst thermal state.
 * load() walks the cards under class/drm and keeps the highest figure. Only when a card gave one
 * does it go through the thermal zones, each judged by its own trip points. Nothing is kept
 * between calls, so each call reads the tree afresh.
 */
#include <brindlex/sysfs/sysfs_gpu_monitor.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sysfs_files.hpp"

namespace brindlex {

namespace {

using sysfs::attribute;
using sysfs::integerAttribute;

// Ordered from cool to hot so that std::max picks the worse state; thermalState casts the number
// straight to ThermalState, so the values of both must agree.
enum Thermal : int { nominal = 0, fair = 1, serious = 2, critical = 3 };

// Millidegrees Celsius, as the zones give them.
constexpr std::int64_t fairMargin = 10'000;

// Lets "card0" through but not its connectors, such as "card0-eDP-1", which lead to the same
// device.
bool isCard(const std::string& name) {
    constexpr std::string_view prefix = "card";
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

int zoneState(const std::filesystem::path& zone) {
    const auto temperature = integerAttribute(zone / "temp");
    if (!temperature) {
        return nominal;
    }
    int state = nominal;
    // The kernel numbers a zone's trip points from 0 without gaps.
    for (int trip = 0;; ++trip) {
        const std::string name = "trip_point_" + std::to_string(trip);
        const auto type = attribute(zone / (name + "_type"));
        if (!type) {
            break;
        }
        const auto limit = integerAttribute(zone / (name + "_temp"));
        // A limit of 0 or below, such as -274000, is an unset point; counting it would make any
        // zone look overheated.
        if (!limit || *limit <= 0 ||
            (*type != "critical" && *type != "hot" && *type != "passive")) {
            continue;
        }
        if (*type == "critical" && *temperature >= *limit) {
            return critical;
        }
        // With a passive point at 95000, 84999 stays nominal, 85000 to 95000 is fair and 95001 is
        // serious. A critical point acts from its exact value, and is fair in the margin below it.
        if (*type != "critical" && *temperature > *limit) {
            state = std::max<int>(state, serious);
        } else if (*temperature >= *limit - fairMargin) {
            state = std::max<int>(state, fair);
        }
    }
    return state;
}

ThermalState thermalState(const std::filesystem::path& root) {
    int state = nominal;
    for (const auto& entry : sysfs::entries(root / "class" / "thermal")
                                 .value_or(std::vector<std::filesystem::path>{})) {
        if (entry.filename().string().starts_with("thermal_zone")) {
            state = std::max(state, zoneState(entry));
        }
    }
    return static_cast<ThermalState>(state);
}

}  // namespace

std::optional<GpuLoad> SysfsGpuMonitor::load() const {
    const auto entries = sysfs::entries(root_ / "class" / "drm");
    if (!entries) {
        return std::nullopt;
    }
    std::optional<std::int64_t> busiest;
    for (const auto& entry : *entries) {
        const auto device = entry / "device";
        std::error_code error;
        if (!isCard(entry.filename().string()) ||
            !std::filesystem::exists(device / "gpu_busy_percent", error)) {
            continue;
        }
        // A suspended card counts as 0 without its figure being read, since that read would wake
        // it.
        std::optional<std::int64_t> load = 0;
        if (attribute(device / "power" / "runtime_status") != "suspended") {
            load = integerAttribute(device / "gpu_busy_percent");
        }
        if (load) {
            // Starting from 0 also lifts a negative figure: -5 counts as 0.
            busiest = std::max(busiest.value_or(0), *load);
        }
    }
    if (!busiest) {
        return std::nullopt;
    }
    return GpuLoad{static_cast<double>(*busiest), thermalState(root_)};
}

}  // namespace brindlex
