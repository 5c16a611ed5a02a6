#pragma once

#include <optional>
#include <string>
#include <vector>

#include <brindlex/desktop/display_power.hpp>
#include <brindlex/services/tile_publisher.hpp>

namespace brindlex {

// The computer's display: the phone's "display.sleep" and "screensaver.start", on the main thread,
// which waits for the desktop's answer. A family of actions only, with no tile of its own; where
// the desktop does not take one, why is logged and nothing else happens.
class DisplayActions final : public TilePublisher {
  public:
    // Each outlives this.
    DisplayActions(DisplaySleep& displaySleep, ScreenSaver& screenSaver)
        : displaySleep_(displaySleep), screenSaver_(screenSaver) {}

    std::vector<std::string> actions() const override {
        return {"display.sleep", "screensaver.start"};
    }
    void perform(const std::string& name, const std::optional<std::string>& argument) override;

  private:
    DisplaySleep& displaySleep_;
    ScreenSaver& screenSaver_;
};

}  // namespace brindlex
