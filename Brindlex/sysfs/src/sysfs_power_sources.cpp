#include <brindlex/sysfs/sysfs_power_sources.hpp>

#include <vector>

#include "sysfs_files.hpp"

namespace brindlex {

using sysfs::attribute;
using sysfs::integerAttribute;

std::optional<nlohmann::json> SysfsPowerSources::descriptions() const {
    const auto supplies = sysfs::entries(root_);
    if (!supplies) {
        return std::nullopt;
    }
    bool onMains = false;
    std::vector<std::filesystem::path> batteries;
    for (const auto& supply : *supplies) {
        const auto type = attribute(supply / "type");
        if (type == "Mains" && integerAttribute(supply / "online").value_or(0) > 0) {
            onMains = true;
        } else if (type == "Battery" && attribute(supply / "scope") != "Device") {
            batteries.push_back(supply);
        }
    }

    auto list = nlohmann::json::array();
    for (const auto& battery : batteries) {
        nlohmann::json description = {
            {"Type", "InternalBattery"},
            {"Max Capacity", 100},
            {"Power Source State", onMains ? "AC Power" : "Battery Power"},
        };
        if (const auto capacity = integerAttribute(battery / "capacity")) {
            description["Current Capacity"] = *capacity;
        }
        if (const auto status = attribute(battery / "status")) {
            description["Is Charging"] = *status == "Charging";
        }
        list.push_back(std::move(description));
    }
    return list;
}

}  // namespace brindlex
