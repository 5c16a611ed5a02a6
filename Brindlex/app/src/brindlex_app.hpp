#pragma once

#include <memory>

#include <brindlex/controller/agent_controller.hpp>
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
    std::shared_ptr<ExtrasService> extras_;
    std::shared_ptr<MediaService> media_;
    AgentController controller_;
    // After the controller, so that the windows and the panel, which read it, go first.
    WindowRegistry windows_;
    MenuBarItem menuBar_;
};

}  // namespace brindlex
