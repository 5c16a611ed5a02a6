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
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return what + ": " + reply.errorMessage().toStdString();
    }
    return std::nullopt;
}

}  // namespace brindlex
