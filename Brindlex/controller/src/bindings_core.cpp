/*
 * Supplies the AgentCore that the controller works through, by forwarding each call to the core
 * library: identities and the service type come from its free functions, agents from its VeskAgent
 * class. It keeps no state.
 */
#include <brindlex/controller/agent_core.hpp>

#include <veskcore/free_functions.hpp>

namespace brindlex {

namespace {

class BindingsCore final : public AgentCore {
  public:
    veskcore::IdentityRecord generateIdentity() override { return veskcore::generateIdentity(); }

    // The listener, media and extras pointers are moved on, so the agent takes over the references
    // passed in here.
    std::shared_ptr<veskcore::VeskAgentProtocol> makeAgent(
        const veskcore::IdentityRecord& identity, std::string_view name, std::string_view version,
        const std::vector<veskcore::PairedDeviceRecord>& paired,
        std::shared_ptr<veskcore::AgentListener> listener,
        std::shared_ptr<veskcore::MediaController> media,
        std::shared_ptr<veskcore::ExtrasHandler> extras) override {
        return std::make_shared<veskcore::VeskAgent>(identity, name, version, paired,
                                                     std::move(listener), std::move(media),
                                                     std::move(extras));
    }

    std::string bonjourServiceType() override { return veskcore::bonjourServiceType(); }
};

}  // namespace

std::shared_ptr<AgentCore> bindingsCore() {
    return std::make_shared<BindingsCore>();
}

}  // namespace brindlex
