#pragma once

#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

namespace brindlex {

// What a call on the bus came back with: the first value of its reply (a property's value taken
// out of its variant), or none and the error: the callee's, or the bus's when it gave up waiting.
struct BusAnswer {
    std::optional<QVariant> value;
    QDBusError error;
    // The unique name that replied; empty without a reply.
    QString sender;

    // The callee took the call and never answered within the time limit, as a hung process does.
    bool timedOut() const {
        return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
               error.type() == QDBusError::TimedOut;
    }
};

// One property of an object on the bus.
struct BusProperty {
    QString service;
    QString path;
    QString interface;
    QString name;
};

using BusAnswered = std::function<void(const BusAnswer& answer)>;

// Sends the call without waiting; `answered` runs on the context's thread once the reply comes, or
// the bus gives up after `timeoutMs` (-1: QtDBus's own limit), unless the context is gone by then.
void callThen(QDBusConnection& bus, const QDBusMessage& call, QObject* context,
              BusAnswered answered, int timeoutMs = -1);

// The call that asks one property: org.freedesktop.DBus.Properties.Get.
QDBusMessage propertyCall(const BusProperty& property);

// Asks one property as callThen sends a call.
void askProperty(QDBusConnection& bus, const BusProperty& property, QObject* context,
                 BusAnswered answered, int timeoutMs = -1);

}  // namespace brindlex
