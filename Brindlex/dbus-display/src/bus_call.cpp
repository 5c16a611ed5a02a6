/*
 * Blocking calls on a D-Bus connection, with failure handed back as text or as false; callers look
 * up a name's owner first, then call it, so the waits add up.
 */
#include "bus_call.hpp"

namespace brindlex {

namespace {

constexpr int answerMilliseconds = 5000;

}  // namespace

std::optional<std::string> callAndWait(QDBusConnection& bus, const QDBusMessage& call,
                                       const std::string& what) {
    if (!bus.isConnected()) {
        return what + ": no session bus";
    }
    const QDBusMessage reply = bus.call(call, QDBus::Block, answerMilliseconds);
    // A timeout also arrives as an error message, so it needs no case of its own.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return what + ": " + reply.errorMessage().toStdString();
    }
    return std::nullopt;
}

bool ownedOnBus(QDBusConnection& bus, const QString& name) {
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << name;
    const QDBusMessage reply = bus.call(call, QDBus::Block, answerMilliseconds);
    // An error reply can carry its text as the single argument, which toBool would read as true,
    // hence the type check.
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
           reply.arguments().front().toBool();
}

}  // namespace brindlex
