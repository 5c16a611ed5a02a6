/*
 * Sends D-Bus calls without blocking and turns their replies into a BusAnswer. askProperty builds
 * a Get message and hands it to callThen, which watches the pending call; when that finishes,
 * answerOf reads the reply and the callback receives the result. No state is kept between calls.
 */
#include <brindlex/dbus-calls/bus_answer.hpp>

#include <utility>

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace brindlex {

namespace {

BusAnswer answerOf(QDBusPendingCallWatcher& call) {
    const QDBusMessage reply = call.reply();
    // A reply without arguments also counts as no value, since front() needs an element to return.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {std::nullopt, call.error(), reply.service()};
    }
    QVariant value = reply.arguments().front();
    if (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return {std::move(value), {}, reply.service()};
}

}  // namespace

void callThen(QDBusConnection& bus, const QDBusMessage& call, QObject* context,
              BusAnswered answered, int timeoutMs) {
    // A child of the context: gone with it, and its answer with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                         // Deferred, because the watcher is still emitting its signal here and
                         // answerOf reads from it on the next line.
                         finished->deleteLater();
                         answered(answerOf(*finished));
                     });
}

QDBusMessage propertyCall(const BusProperty& property) {
    auto call = QDBusMessage::createMethodCall(property.service, property.path,
                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
    call << property.interface << property.name;
    return call;
}

void askProperty(QDBusConnection& bus, const BusProperty& property, QObject* context,
                 BusAnswered answered, int timeoutMs) {
    callThen(bus, propertyCall(property), context, std::move(answered), timeoutMs);
}

}  // namespace brindlex
