#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <brindlex/controller-doubles/call_log.hpp>
#include <veskcore/vesk_agent.hpp>
#include <veskcore/vesk_error.hpp>

namespace brindlex {

// How the fake agent answers. Set before the controller is made.
struct AgentScript {
    std::set<std::uint16_t> busyPorts;  // start on these fails as a taken port does
    std::uint16_t freePort = 49200;     // what port 0 binds
    bool portZeroFails = false;
    std::optional<veskcore::VeskError> openPairingError;
    std::optional<veskcore::VeskError> installError;
    std::optional<veskcore::VeskError> uninstallError;
    veskcore::ClaudeHooksState hooks = veskcore::ClaudeHooksState::notInstalled;
    std::uint64_t pairingTtl = 120;
};

// The agent that FakeAgentCore makes: writes each call down in the core's log, in order, and
// answers as the script says.
class FakeVeskAgent final : public veskcore::VeskAgentProtocol {
  public:
    FakeVeskAgent(std::shared_ptr<CallLog> log, std::shared_ptr<AgentScript> script)
        : log_(std::move(log)), script_(std::move(script)) {}

    veskcore::ClaudeHooksState claudeHooksState(std::string_view path) const override;
    void closePairing() const override;
    void installClaudeHooks(std::string_view path) const override;
    std::string openPairing(std::string_view instance) const override;
    std::vector<veskcore::PairedDeviceRecord> pairedDevices() const override;
    std::uint64_t pairingTtlSeconds() const override;
    bool revoke(std::string_view spki) const override;
    void sendLayout(std::string_view spki, std::string_view json) const override;
    void setAllowedActions(const std::vector<std::string>& names) const override;
    void setMirror(std::string_view spki, bool active, std::uint32_t page) const override;
    std::uint16_t start(std::uint16_t port) const override;
    void stop() const override;
    // It holds none of the objects it was made with: they are released at once.
    void stop(std::function<void()> released) const override;
    void uninstallClaudeHooks() const override;
    void updateMedia(const veskcore::MediaStateRecord& state,
                     const std::optional<veskcore::Bytes>& artwork) const override;
    void updateWidget(std::string_view key, std::string_view json) const override;

  private:
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<AgentScript> script_;
    mutable int pairings_ = 0;
};

}  // namespace brindlex
