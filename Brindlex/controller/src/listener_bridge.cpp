/*
 * Carries the core's reports to Pairing: each override packs its arguments into a closure, and
 * post() puts it on the main queue.
 */
#include <brindlex/controller/listener_bridge.hpp>

namespace brindlex {

void ListenerBridge::devicePaired(veskcore::PairedDeviceRecord device) {
    post([device = std::move(device)](Pairing& pairing) {
        pairing.handlePaired(device.spki, device.name);
    });
}

void ListenerBridge::deviceConnected(std::string spki) {
    post([spki = std::move(spki)](Pairing& pairing) { pairing.handleConnected(spki); });
}

void ListenerBridge::deviceDisconnected(std::string spki) {
    post([spki = std::move(spki)](Pairing& pairing) { pairing.handleDisconnected(spki); });
}

void ListenerBridge::pairingClosed() {
    post([](Pairing& pairing) { pairing.handlePairingClosed(); });
}

void ListenerBridge::post(std::function<void(Pairing&)> event) {
    // The task holds the bridge weakly, so a queued report does not keep it alive; the pairing is
    // looked up only when the task runs, since it may go in the meantime.
    main_.async([bridge = weak_from_this(), event = std::move(event)] {
        const auto held = bridge.lock();
        if (!held) {
            return;
        }
        if (Pairing* pairing = held->pairing_) {
            event(*pairing);
        }
    });
}

}  // namespace brindlex
