#include <brindlex/dbus-display/mutter_display_sleep.hpp>

#include <QDBusMessage>
#include <QDBusVariant>

#include "bus_call.hpp"

namespace brindlex {

namespace {

// Mutter's power-save modes: 0 on, 1 standby, 2 suspend, 3 off.
constexpr int powerSaveOff = 3;

}  // namespace

std::optional<std::string> MutterDisplaySleep::sleepDisplays() {
    if (bus_.isConnected() && !ownedOnBus(bus_, QStringLiteral("org.gnome.Mutter.DisplayConfig"))) {
        // KDE Plasma's and other Wayland desktops: naming Mutter would send the reader looking
        // for a fault in a program they do not run.
        return noDisplaySleepHere;
    }
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.DisplayConfig"),
                                               QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Set"));
    call << QStringLiteral("org.gnome.Mutter.DisplayConfig") << QStringLiteral("PowerSaveMode")
         << QVariant::fromValue(QDBusVariant(powerSaveOff));
    return callAndWait(bus_, call, "Mutter's display configuration did not sleep the displays");
}

}  // namespace brindlex
