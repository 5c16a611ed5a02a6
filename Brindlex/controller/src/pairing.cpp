/*
 * Keeps the list of paired phones, the code on show and the count of each phone's connections in
 * step with the core's reports and the user's actions. Changes to the list are made in memory
 * first and then written to the store. A removed phone that is still connected stays in leaving_
 * until its last connection ends or it pairs again.
 */
#include <brindlex/controller/pairing.hpp>

#include <algorithm>
#include <chrono>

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

Pairing::Pairing(veskcore::SecureStore store, std::function<void(std::string message)> fail)
    : store_(std::move(store)), fail_(std::move(fail)) {}

void Pairing::attach(std::shared_ptr<veskcore::VeskAgentProtocol> agent, std::string instance) {
    agent_ = std::move(agent);
    instance_ = std::move(instance);
}

void Pairing::detach() {
    agent_.reset();
    instance_.clear();
}

vesk::expected<void, veskcore::SecureStore::StoreError> Pairing::load() {
    auto stored = store_.value<std::vector<veskcore::PairedDeviceRecord>>(pairedKey);
    if (!stored) {
        return vesk::unexpected(std::move(stored).error());
    }
    // Nothing stored gives an empty list; a failed read has returned above and left the list as it
    // was.
    pairedDevices_.set(std::move(*stored).value_or(std::vector<veskcore::PairedDeviceRecord>{}));
    return {};
}

void Pairing::startPairing() {
    if (!agent_) {
        return;
    }
    std::string qrText;
    try {
        qrText = agent_->openPairing(instance_);
    } catch (...) {
        fail_(currentErrorText());
        return;
    }
    // Reached only once the new code is open, so a failure leaves the earlier code and name as
    // they were.
    lastPairedName_.set(std::nullopt);
    const auto ttl = std::chrono::seconds(agent_->pairingTtlSeconds());
    code_.set(Code{std::move(qrText), std::chrono::system_clock::now() + ttl});
}

void Pairing::withdrawPairing() {
    if (!code_->has_value()) {
        return;
    }
    if (agent_) {
        agent_->closePairing();
    }
    code_.set(std::nullopt);
}

void Pairing::handlePaired(const std::string& spki, const std::string& name) {
    auto devices = without(*pairedDevices_, spki);
    // A phone paired again moves to the end: A, B becomes B, A, with the name A now gives.
    devices.push_back({spki, name});
    pairedDevices_.set(std::move(devices));
    // Paired again before its old connection was cut: it is no longer on its way out.
    if (leaving_->contains(spki)) {
        leaving_.modify([&](auto& leaving) { leaving.erase(spki); });
    }
    savePaired();
    // Set before the code goes, so a view told that the code is gone already finds the name.
    lastPairedName_.set(name);
    code_.set(std::nullopt);
}

void Pairing::handlePairingClosed() {
    // On a successful pairing the window closes first; the phone's name then follows.
    if (code_->has_value() && !lastPairedName_->has_value()) {
        code_.set(std::nullopt);
    }
}

void Pairing::handleConnected(const std::string& spki) {
    ++connections_[spki];
    connected_.modify([&](auto& connected) { connected.insert(spki); });
}

void Pairing::handleDisconnected(const std::string& spki) {
    // A phone back on a new connection before its old one is found gone is reported connected
    // twice, and then the old one's end: it stays connected.
    const auto phone = connections_.find(spki);
    // Two connections count 2; the first end leaves 1 and the phone connected, the second reaches
    // 0 and drops the entry. An end with no entry changes no count.
    if (phone != connections_.end() && --phone->second == 0) {
        connections_.erase(phone);
    }
    connected_.modify([&](auto& connected) {
        if (!connections_.contains(spki)) {
            connected.erase(spki);
        }
    });
    if (!connections_.contains(spki) && leaving_->contains(spki)) {
        leaving_.modify([&](auto& leaving) { leaving.erase(spki); });
    }
    // Sent for each end, also when another connection remains, and after the sets are up to date.
    emit connectionEnded(spki);
}

void Pairing::removeDevice(const std::string& spki) {
    // Only a connected phone is marked: without a connection, no end would be reported to take it
    // out of leaving_ again.
    if (connections_.contains(spki)) {
        leaving_.modify([&](auto& leaving) { leaving.insert(spki); });
    }
    if (agent_) {
        agent_->revoke(spki);  // the core ends the phone's connection and then reports it
    }
    pairedDevices_.set(without(*pairedDevices_, spki));
    savePaired();
}

void Pairing::savePaired() {
    try {
        orThrow(store_.set(*pairedDevices_, pairedKey));
    } catch (...) {
        // The list in memory keeps the change even when the write fails.
        fail_(currentErrorText());
    }
}

std::string Pairing::deviceName(std::string_view spki) const {
    const auto& devices = *pairedDevices_;
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [&](const auto& device) { return device.spki == spki; });
    return it == devices.end() ? "iPhone" : it->name;
}

}  // namespace brindlex
