#pragma once

#include <filesystem>

#include <brindlex/desktop/power_sources.hpp>

namespace brindlex {

// The power supplies of the kernel's power-supply class: one folder per supply with the files
// "type", "scope", "capacity", "status" and "online". A supply of type Battery whose scope is not
// Device (a mouse's or a headset's battery) is the machine's own, the first by name when there
// are several; its "capacity" is the charge in per cent of the full charge, and it is charging
// when its status says "Charging". The machine is on mains when any supply of type Mains is
// online.
class SysfsPowerSources final : public PowerSources {
  public:
    explicit SysfsPowerSources(std::filesystem::path root = "/sys/class/power_supply")
        : root_(std::move(root)) {}

    // None when the folder cannot be listed, or when the capacity is past any charge.
    std::optional<Battery> battery() const override;

  private:
    std::filesystem::path root_;
};

}  // namespace brindlex
