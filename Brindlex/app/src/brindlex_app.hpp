#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/media/media_monitor.hpp>
#include <brindlex/services/mac_extras.hpp>
#include <brindlex/ui/menu_bar_item.hpp>
#include <brindlex/ui/window_registry.hpp>

namespace brindlex {

// The app itself: the one controller, which starts the agent while it is made, the windows it can
// open by id, and the tray item with its panel. On a desktop without a tray the panel opens as a
// window at once, so that a phone can still be paired.
class BrindlexApp {
  public:
    BrindlexApp();

    // A later start of the app asked this one to show itself.
    void showPanel();

  private:
    // Waits, as it goes, until the core has let go of the objects it watches, for at most `limit`:
    // the core's threads release them a moment after the app has dropped the agent, and the
    // services must not run on while the process exits and its statics are torn down.
    class ReleaseWait {
      public:
        explicit ReleaseWait(std::chrono::milliseconds limit) : limit_(limit) {}
        ReleaseWait(const ReleaseWait&) = delete;
        ReleaseWait& operator=(const ReleaseWait&) = delete;
        ~ReleaseWait();

        void watch(std::weak_ptr<const void> object) { objects_.push_back(std::move(object)); }

      private:
        const std::chrono::milliseconds limit_;
        std::vector<std::weak_ptr<const void>> objects_;
    };

    // First, so that it goes last, once everything below has let go of the services.
    ReleaseWait servicesReleased_{std::chrono::seconds(2)};
    std::shared_ptr<MacExtras> extras_;
    std::shared_ptr<MediaMonitor> media_;
    AgentController controller_;
    // After the controller, so that the windows and the panel, which read it, go first.
    WindowRegistry windows_;
    MenuBarItem menuBar_;
};

}  // namespace brindlex
