#pragma once

#include <optional>
#include <string>

#include <brindlex/desktop/display_power.hpp>

namespace brindlex {

// Display sleep on X11: the X server's DPMS extension forced to "off", as `xset dpms force off`
// does, with no program of its own; DPMS is switched on first where it was off, since the server
// takes the level only then. A connection of its own for each request, so nothing is held between
// the rare requests.
class DpmsDisplaySleep final : public DisplaySleep {
  public:
    // For the display named, or $DISPLAY when the name is empty.
    explicit DpmsDisplaySleep(std::string displayName = {});

    std::optional<std::string> sleepDisplays() override;

  private:
    std::string displayName_;
};

}  // namespace brindlex
