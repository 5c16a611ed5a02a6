#include <brindlex/controller/listener_bridge.hpp>

namespace brindlex {

void ListenerBridge::devicePaired(veskcore::PairedDeviceRecord device) {
    post([device = std::move(device)](AgentController& controller) {
        controller.handlePaired(device.spki, device.name);
    });
}

void ListenerBridge::deviceConnected(std::string spki) {
    post([spki = std::move(spki)](AgentController& controller) {
        controller.handleConnected(spki);
    });
}

void ListenerBridge::deviceDisconnected(std::string spki) {
    post([spki = std::move(spki)](AgentController& controller) {
        controller.handleDisconnected(spki);
    });
}

void ListenerBridge::pairingClosed() {
    post([](AgentController& controller) { controller.handlePairingClosed(); });
}

void ListenerBridge::post(std::function<void(AgentController&)> event) {
    main_.async([bridge = weak_from_this(), event = std::move(event)] {
        const auto held = bridge.lock();
        if (!held) {
            return;
        }
        if (AgentController* controller = held->controller_) {
            event(*controller);
        }
    });
}

}  // namespace brindlex
