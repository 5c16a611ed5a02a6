/*
 * Builds one battery reading from the folder of power supplies. A single pass notes whether mains
 * is online and picks the machine's own battery, whose charge and status are read afterwards.
 */
#include <brindlex/sysfs/sysfs_power_sources.hpp>

#include <cstdint>
#include <limits>

#include "sysfs_files.hpp"

namespace brindlex {

using sysfs::attribute;
using sysfs::integerAttribute;

std::optional<Battery> SysfsPowerSources::battery() const {
    const auto supplies = sysfs::entries(root_);
    if (!supplies) {
        return std::nullopt;
    }
    Battery battery;
    std::optional<std::filesystem::path> own;
    for (const auto& supply : *supplies) {
        const auto type = attribute(supply / "type");
        if (type == "Mains" && integerAttribute(supply / "online").value_or(0) > 0) {
            // A supply without a "scope" file passes too, as an empty optional differs from
            // "Device". Since entries are sorted, !own keeps the first by name.
            battery.onAC = true;
        } else if (type == "Battery" && !own && attribute(supply / "scope") != "Device") {
            own = supply;
        }
    }
    // Without a battery the result still carries onAC.
    if (!own) {
        return battery;
    }
    battery.present = true;
    battery.percent = integerAttribute(*own / "capacity").value_or(0);
    // No battery holds a hundredth of the largest figure: a misreading, which tells nothing.
    if (battery.percent > std::numeric_limits<std::int64_t>::max() / 100) {
        return std::nullopt;
    }
    battery.charging = attribute(*own / "status") == "Charging";
    return battery;
}

}  // namespace brindlex
