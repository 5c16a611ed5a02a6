#include <brindlex/dbus-display/dbus_screen_saver.hpp>

#include <QDBusMessage>

#include "bus_call.hpp"

namespace brindlex {

std::optional<std::string> DbusScreenSaver::start() {
    // GNOME's owner of org.freedesktop.ScreenSaver (gsd-screensaver-proxy) answers SetActive with
    // "not implemented": there the shell's own interface starts the screen saver. GNOME Shell 43
    // serves it from a program of its own that the bus starts at the name's first call (the call
    // does, through the bus's auto-start), so the name may have no owner yet where the shell runs.
    // Nor is the name being startable a sign of GNOME: a machine with GNOME installed has it under
    // any desktop, and without the shell it starts nothing. Asked at each start, as the shell may
    // come (or come back) after the app.
    const bool gnome = ownedOnBus(bus_, QStringLiteral("org.gnome.ScreenSaver")) ||
                       ownedOnBus(bus_, QStringLiteral("org.gnome.Shell"));
    const QString name = gnome ? QStringLiteral("org.gnome.ScreenSaver")
                               : QStringLiteral("org.freedesktop.ScreenSaver");
    const QString path = gnome ? QStringLiteral("/org/gnome/ScreenSaver")
                               : QStringLiteral("/org/freedesktop/ScreenSaver");
    auto call = QDBusMessage::createMethodCall(name, path, name, QStringLiteral("SetActive"));
    call << true;
    return callAndWait(bus_, call, "the screen saver did not start");
}

}  // namespace brindlex
