#include <brindlex/dbus-display/dbus_screen_saver.hpp>

#include <QDBusMessage>

#include "bus_call.hpp"

namespace brindlex {

std::optional<std::string> DbusScreenSaver::start() {
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                               QStringLiteral("/org/freedesktop/ScreenSaver"),
                                               QStringLiteral("org.freedesktop.ScreenSaver"),
                                               QStringLiteral("SetActive"));
    call << true;
    return callAndWait(bus_, call, "the screen saver did not start");
}

}  // namespace brindlex
