#include <brindlex/dbus-display/dbus_display_sleep.hpp>

#include <QDBusMessage>
#include <QDBusVariant>

#include "bus_call.hpp"

namespace brindlex {

namespace {

// Mutter's power-save modes: 0 on, 1 standby, 2 suspend, 3 off.
constexpr int powerSaveOff = 3;

const QString mutter = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString shortcuts = QStringLiteral("org.kde.kglobalaccel");
// Owned by powerdevil while it runs: the shortcut's component stays registered without it, and
// invoking it then does nothing.
const QString plasmaPowerManagement = QStringLiteral("org.kde.Solid.PowerManagement");

}  // namespace

std::optional<std::string> DbusDisplaySleep::sleepDisplays() {
    if (!bus_.isConnected() || ownedOnBus(bus_, mutter)) {
        return sleepMutters();
    }
    if (ownedOnBus(bus_, shortcuts)) {
        return sleepPlasmas();
    }
    // Other Wayland desktops: naming Mutter or Plasma would send the reader looking for a fault in
    // a program they do not run.
    return noDisplaySleepHere;
}

std::optional<std::string> DbusDisplaySleep::sleepMutters() {
    auto call = QDBusMessage::createMethodCall(
        mutter, QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call << mutter << QStringLiteral("PowerSaveMode")
         << QVariant::fromValue(QDBusVariant(powerSaveOff));
    return callAndWait(bus_, call, "Mutter's display configuration did not sleep the displays");
}

std::optional<std::string> DbusDisplaySleep::sleepPlasmas() {
    if (!ownedOnBus(bus_, plasmaPowerManagement)) {
        return noPowerManagement;
    }
    auto call = QDBusMessage::createMethodCall(
        shortcuts, QStringLiteral("/component/org_kde_powerdevil"),
        QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("invokeShortcut"));
    call << QStringLiteral("Turn Off Screen");
    return callAndWait(bus_, call, "KDE Plasma's power management did not turn off the screen");
}

}  // namespace brindlex
