#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace brindlex {

// The machine's power sources, each described by an object with the members the Mac's power
// source descriptions have: "Type" ("InternalBattery" for the machine's own battery), "Current
// Capacity" and "Max Capacity" (integers), "Is Charging" (boolean) and "Power Source State"
// ("AC Power" on mains). A member that cannot be told is left out. Safe from any thread.
class PowerSources {
  public:
    virtual ~PowerSources() = default;

    // An array of descriptions, in a fixed order; none when nothing can be told at all.
    virtual std::optional<nlohmann::json> descriptions() const = 0;
};

}  // namespace brindlex
