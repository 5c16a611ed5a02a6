#pragma once

#include <optional>
#include <string>

#include <QDBusConnection>

#include <brindlex/desktop/display_power.hpp>

namespace brindlex {

// The screen saver through the session bus: SetActive(true) of GNOME Shell's org.gnome.ScreenSaver
// where the shell runs (started by the bus if it is not yet), else of org.freedesktop.ScreenSaver
// (KDE Plasma, XFCE).
class DbusScreenSaver final : public ScreenSaver {
  public:
    // `bus` is the session bus.
    explicit DbusScreenSaver(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Waits for the screen saver's answer, at most a few seconds.
    std::optional<std::string> start() override;

  private:
    QDBusConnection bus_;
};

}  // namespace brindlex
