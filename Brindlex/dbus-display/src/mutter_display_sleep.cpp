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
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.DisplayConfig"),
                                               QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Set"));
    call << QStringLiteral("org.gnome.Mutter.DisplayConfig") << QStringLiteral("PowerSaveMode")
         << QVariant::fromValue(QDBusVariant(powerSaveOff));
    return callAndWait(bus_, call, "Mutter's display configuration did not sleep the displays");
}

}  // namespace brindlex
