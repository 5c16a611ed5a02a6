// Pairing a phone, and the paired and connected phones.
#include <algorithm>
#include <chrono>

#include <brindlex/controller/agent_controller.hpp>

#include "error_text.hpp"

namespace brindlex {

namespace {

constexpr std::string_view pairedKey = "paired";

std::vector<veskcore::PairedDeviceRecord> without(std::vector<veskcore::PairedDeviceRecord> devices,
                                                  std::string_view spki) {
    std::erase_if(devices, [&](const auto& device) { return device.spki == spki; });
    return devices;
}

}  // namespace

void AgentController::startPairing() {
    if (!agent_) {
        return;
    }
    std::string qrText;
    try {
        qrText = agent_->openPairing(instance_);
    } catch (...) {
        fail(currentErrorText());
        return;
    }
    lastPairedName_.set(std::nullopt);
    const auto ttl = std::chrono::seconds(agent_->pairingTtlSeconds());
    pairing_.set(PairingSession{std::move(qrText), std::chrono::system_clock::now() + ttl});
}

void AgentController::withdrawPairing() {
    if (!pairing_->has_value()) {
        return;
    }
    if (agent_) {
        agent_->closePairing();
    }
    pairing_.set(std::nullopt);
}

void AgentController::handlePaired(const std::string& spki, const std::string& name) {
    auto devices = without(*pairedDevices_, spki);
    devices.push_back({spki, name});
    pairedDevices_.set(std::move(devices));
    savePaired();
    lastPairedName_.set(name);
    pairing_.set(std::nullopt);
}

void AgentController::handlePairingClosed() {
    // On a successful pairing the window closes first; the phone's name then follows.
    if (pairing_->has_value() && !lastPairedName_->has_value()) {
        pairing_.set(std::nullopt);
    }
}

void AgentController::handleConnected(const std::string& spki) {
    connected_.modify([&](auto& connected) { connected.insert(spki); });
}

void AgentController::handleDisconnected(const std::string& spki) {
    connected_.modify([&](auto& connected) { connected.erase(spki); });
}

void AgentController::removeDevice(const std::string& spki) {
    if (agent_) {
        agent_->revoke(spki);  // the core ends the phone's connection and then reports it
    }
    pairedDevices_.set(without(*pairedDevices_, spki));
    savePaired();
}

void AgentController::savePaired() {
    try {
        orThrow(store_.set(*pairedDevices_, pairedKey));
    } catch (...) {
        fail(currentErrorText());
    }
}

std::string AgentController::deviceName(std::string_view spki) const {
    const auto& devices = *pairedDevices_;
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [&](const auto& device) { return device.spki == spki; });
    return it == devices.end() ? "iPhone" : it->name;
}

}  // namespace brindlex
