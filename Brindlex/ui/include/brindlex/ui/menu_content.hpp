#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <QWidget>

#include <brindlex/runtime/test_access.hpp>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace brindlex {

class AgentController;
class ClaudeSection;
class DeviceRow;
class StatusLine;

// The window ids of the app's single windows.
inline constexpr std::string_view layoutWindow = "layout";
inline constexpr std::string_view launcherWindow = "launcher";
inline constexpr std::string_view pairingWindow = "pairing";

// The tray item's panel, 280 wide: the agent's status, the paired phones, Claude Code, the
// commands that open the app's windows, the three switches and "Quit Brindlex" (Ctrl+Q). A view
// of the controller that keeps no state of its own.
class MenuContent final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int panelWidth = 280;

    // What the panel asks of the app around it.
    struct Dependencies {
        // Opens (or brings forward) the window with that id.
        std::function<void(std::string_view id)> openWindow;
        std::function<void()> quit;
        // Whether the desktop lets the app post pointer and keyboard events now.
        std::function<bool()> inputTrusted;
        // Asks the desktop for that leave, where it asks the user ("Ask Again").
        std::function<void()> askInputTrust;
    };

    MenuContent(AgentController& controller, Dependencies dependencies, QWidget* parent = nullptr);

    ClaudeSection& claudeSection() const { return *claude_; }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    friend struct TestAccess<MenuContent>;

    void refreshStatus();
    void refreshDevices();

    AgentController& controller_;
    Dependencies dependencies_;
    StatusLine* status_;
    QWidget* devices_;
    QVBoxLayout* deviceLines_;
    // Shown while no phone is paired.
    QLabel* noDevices_;
    // The paired phones' rows in the order of `pairedDevices`.
    std::vector<DeviceRow*> rows_;
    ClaudeSection* claude_;
    QPushButton* pair_;
};

}  // namespace brindlex
