#pragma once

#include <optional>
#include <string>

#include <QDBusConnection>

#include <brindlex/desktop/display_power.hpp>

namespace brindlex {

// Display sleep on the Wayland desktops, where no X server drives the displays, through the
// session bus: on GNOME, Mutter's display configuration (org.gnome.Mutter.DisplayConfig) with its
// power-save mode set to off (3); on KDE Plasma, the "Turn Off Screen" action of its power
// management (powerdevil), which it offers as a global shortcut (the component
// org_kde_powerdevil of org.kde.kglobalaccel). The desktop wakes the displays at the next input,
// as after its own power saving. Which desktop is asked at each call, as either service may come
// (or come back) after the app.
class DbusDisplaySleep final : public DisplaySleep {
  public:
    // `bus` is the session bus.
    explicit DbusDisplaySleep(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Waits for the desktop's answer, at most a few seconds. On a desktop with neither, says
    // `noDisplaySleepHere`; on KDE Plasma without its power management, `noPowerManagement`.
    std::optional<std::string> sleepDisplays() override;

    static constexpr const char* noDisplaySleepHere =
        "this desktop offers applications no way to sleep the displays on Wayland";
    static constexpr const char* noPowerManagement =
        "KDE Plasma's power management (powerdevil), which alone sleeps the displays on Wayland, "
        "does not run";

  private:
    std::optional<std::string> sleepMutters();
    std::optional<std::string> sleepPlasmas();

    QDBusConnection bus_;
};

}  // namespace brindlex
