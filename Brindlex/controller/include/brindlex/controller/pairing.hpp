#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include <brindlex/controller/observed.hpp>
#include <vesk/expected.hpp>
#include <veskcore/records.hpp>
#include <veskcore/secure_store.hpp>
#include <veskcore/vesk_agent.hpp>

namespace brindlex {

// Pairing phones, and the phones paired and connected: the pairing code on show, the paired phones
// as the keychain keeps them, and those connected now. The core's reports reach it through
// ListenerBridge. Part of AgentController, on the main thread; it keeps its own store, and
// holds the agent only while one runs.
class Pairing final : public QObject {
    Q_OBJECT

  public:
    // The pairing code on show. The text holds a one-time token: it is shown, never kept or
    // logged.
    struct Code {
        std::string qrText;
        std::chrono::system_clock::time_point expiresAt;
        friend bool operator==(const Code&, const Code&) = default;
    };

    // `store` keeps the paired phones; `fail` shows a failure, the controller's as its status.
    Pairing(veskcore::SecureStore store, std::function<void(std::string message)> fail);

    // The running agent, and the Bonjour instance name that its codes carry; until attached, and
    // once detached, the operations that need an agent do nothing.
    void attach(std::shared_ptr<veskcore::VeskAgentProtocol> agent, std::string instance);
    void detach();

    // Observed fields.
    // In stored order, a newly paired phone last.
    const Observed<std::vector<veskcore::PairedDeviceRecord>>& pairedDevices() const {
        return pairedDevices_;
    }
    // The spki of every phone with a connection now.
    const Observed<std::set<std::string>>& connected() const { return connected_; }
    const Observed<std::optional<Code>>& code() const { return code_; }
    // The phone that paired while the current code was shown.
    const Observed<std::optional<std::string>>& lastPairedName() const { return lastPairedName_; }
    // The phones removed while connected, until the core reports their connections ended: they
    // stay in `connected` until then, and nothing they send may act meanwhile.
    const Observed<std::set<std::string>>& leaving() const { return leaving_; }

    // Reads `pairedDevices` from the keychain item "paired"; none stored reads as none paired.
    vesk::expected<void, veskcore::SecureStore::StoreError> load();

    // Opens a new pairing code, replacing one on show; nothing without an agent.
    void startPairing();
    // The pairing window's withdrawal of a code still on show: the core's window closes, so the
    // token stops working, and `code` becomes absent. Nothing when no code is on show.
    void withdrawPairing();
    // Forgets a phone: the core cuts its connection, the keychain forgets it.
    void removeDevice(const std::string& spki);
    // The phone's name, or "iPhone" for a phone not paired.
    std::string deviceName(std::string_view spki) const;
    // Writes `pairedDevices` to the keychain item "paired".
    void savePaired();

    // The core's reports, through ListenerBridge.
    void handlePaired(const std::string& spki, const std::string& name);
    void handleConnected(const std::string& spki);
    void handleDisconnected(const std::string& spki);
    void handlePairingClosed();

  signals:
    // One of the phone's connections ended, as the core reported it; what it held ends with it.
    void connectionEnded(const std::string& spki);

  private:
    Observed<std::vector<veskcore::PairedDeviceRecord>> pairedDevices_;
    Observed<std::set<std::string>> connected_;
    std::map<std::string, int> connections_;  // each phone's count of connections
    Observed<std::optional<Code>> code_;
    Observed<std::optional<std::string>> lastPairedName_;
    Observed<std::set<std::string>> leaving_;

    std::shared_ptr<veskcore::VeskAgentProtocol> agent_;
    std::string instance_;
    const veskcore::SecureStore store_;
    std::function<void(std::string message)> fail_;
};

}  // namespace brindlex
