#pragma once

#include <optional>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>

namespace brindlex {

// Makes the call and waits for its answer, at most a few seconds: a desktop service that hangs
// holds up the thread that asked only that long. None when it answered; else the bus's error,
// after `what`.
std::optional<std::string> callAndWait(QDBusConnection& bus, const QDBusMessage& call,
                                       const std::string& what);

// Whether a process owns the name on the bus now; false when the bus does not say so within a few
// seconds.
bool ownedOnBus(QDBusConnection& bus, const QString& name);

}  // namespace brindlex
