#pragma once

#include <memory>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/media/media_monitor.hpp>
#include <brindlex/services/mac_extras.hpp>
#include <brindlex/ui/menu_bar_item.hpp>
#include <brindlex/ui/window_registry.hpp>

namespace brindlex {

// The app itself: the one controller, which starts the agent once the app has shown itself, the
// windows it can open by id, and the tray item with its panel. On a desktop without a tray the
// panel opens as a window at once, so that a phone can still be paired.
class BrindlexApp {
  public:
    BrindlexApp();
    // Stops the agent and waits, the main queue running, until the core has let go of the
    // services; then everything goes in the order below.
    ~BrindlexApp();
    BrindlexApp(const BrindlexApp&) = delete;
    BrindlexApp& operator=(const BrindlexApp&) = delete;

    // A later start of the app asked this one to show itself.
    void showPanel();

  private:
    // First, so that they go last: the core and the controller use them until then.
    std::shared_ptr<MacExtras> extras_;
    std::shared_ptr<MediaMonitor> media_;
    AgentController controller_;
    // After the controller, so that the windows and the panel, which read it, go first.
    WindowRegistry windows_;
    MenuBarItem menuBar_;
};

}  // namespace brindlex
