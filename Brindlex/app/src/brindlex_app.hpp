#pragma once

#include <memory>
#include <string>

#include <QSystemTrayIcon>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/media/media_monitor.hpp>
#include <brindlex/services/extras_router.hpp>
#include <brindlex/ui/menu_bar_item.hpp>
#include <brindlex/ui/window_registry.hpp>

#include "system_objects.hpp"

namespace brindlex {

// The app itself: the one controller, which starts the agent once the app has shown itself, the
// windows it can open by id, and the tray item with its panel, made when it is first shown:
// laying out its texts loads the fonts, which a tray app that is never opened need not hold. On a
// desktop without a tray the panel opens at once as the app's main window, so that a phone can
// still be paired, and a later start shows it again.
class BrindlexApp {
  public:
    // Around the tray icon that the program already shows, which it takes over; else it makes the
    // icon itself and shows it, or the panel as a window where there is no tray.
    explicit BrindlexApp(QSystemTrayIcon* shownIcon);
    // Stops the agent and waits, the main queue running, until the core has let go of the
    // services; then everything goes in the order below.
    ~BrindlexApp();
    BrindlexApp(const BrindlexApp&) = delete;
    BrindlexApp& operator=(const BrindlexApp&) = delete;

    // A later start of the app asked this one to show itself, with the activation token that start
    // was handed ("" for none), which lets the panel come forward over the window the user is in.
    void showPanel(const std::string& activationToken);

  private:
    // First, so that they go last: the services stand on them.
    std::unique_ptr<SystemObjects> system_;
    // Next, so that they go after the controller: the core and the controller use them until then.
    std::shared_ptr<ExtrasRouter> extras_;
    std::shared_ptr<MediaMonitor> media_;
    AgentController controller_;
    // After the controller, so that the windows and the panel, which read it, go first.
    WindowRegistry windows_;
    MenuBarItem menuBar_;
};

}  // namespace brindlex
