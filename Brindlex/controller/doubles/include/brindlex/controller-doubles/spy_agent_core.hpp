#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <brindlex/controller/agent_core.hpp>

namespace brindlex {

// Another core, the bindings' in tests of the real agent, that keeps a weak hold on the agent it
// made last, so that a test can stop it.
class SpyAgentCore final : public AgentCore {
  public:
    explicit SpyAgentCore(std::shared_ptr<AgentCore> core) : core_(std::move(core)) {}

    veskcore::IdentityRecord generateIdentity() override { return core_->generateIdentity(); }

    std::shared_ptr<veskcore::VeskAgentProtocol> makeAgent(
        const veskcore::IdentityRecord& identity, std::string_view name, std::string_view version,
        const std::vector<veskcore::PairedDeviceRecord>& paired,
        std::shared_ptr<veskcore::AgentListener> listener,
        std::shared_ptr<veskcore::MediaController> media,
        std::shared_ptr<veskcore::ExtrasHandler> extras) override {
        auto agent = core_->makeAgent(identity, name, version, paired, std::move(listener),
                                      std::move(media), std::move(extras));
        lastAgent = agent;
        return agent;
    }

    std::string bonjourServiceType() override { return core_->bonjourServiceType(); }

    std::weak_ptr<veskcore::VeskAgentProtocol> lastAgent;

  private:
    std::shared_ptr<AgentCore> core_;
};

}  // namespace brindlex
