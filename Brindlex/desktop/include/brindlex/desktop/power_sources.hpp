#pragma once

#include <cstdint>
#include <optional>

namespace brindlex {

// The machine's own battery, as the battery tile shows it. A figure the system cannot tell
// counts as 0 and a state it cannot tell as false.
struct Battery {
    bool present = false;
    std::int64_t percent = 0;  // of the full charge
    bool charging = false;
    bool onAC = false;  // on mains

    friend bool operator==(const Battery&, const Battery&) = default;
};

// Safe from any thread.
class PowerSources {
  public:
    virtual ~PowerSources() = default;

    // None when nothing can be told at all; not present when the machine has no battery.
    virtual std::optional<Battery> battery() const = 0;
};

}  // namespace brindlex
