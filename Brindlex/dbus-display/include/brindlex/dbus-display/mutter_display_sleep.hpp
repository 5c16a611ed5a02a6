#pragma once

#include <optional>
#include <string>

#include <QDBusConnection>

#include <brindlex/desktop/display_power.hpp>

namespace brindlex {

// Display sleep on GNOME's Wayland session, where no X server drives the displays: Mutter's
// display configuration (org.gnome.Mutter.DisplayConfig) with its power-save mode set to off (3).
// Mutter wakes the displays at the next input, as it does after its own power saving.
class MutterDisplaySleep final : public DisplaySleep {
  public:
    // `bus` is the session bus.
    explicit MutterDisplaySleep(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Waits for Mutter's answer, at most a few seconds. On a desktop without Mutter's display
    // configuration, says `noDisplaySleepHere`.
    std::optional<std::string> sleepDisplays() override;

    static constexpr const char* noDisplaySleepHere =
        "this desktop offers applications no way to sleep the displays on Wayland";

  private:
    QDBusConnection bus_;
};

}  // namespace brindlex
