#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <veskcore/agent_listener.hpp>
#include <veskcore/extras_handler.hpp>
#include <veskcore/media_controller.hpp>
#include <veskcore/records.hpp>
#include <veskcore/vesk_agent.hpp>

namespace brindlex {

// What the controller asks of the core: the three calls it makes before it has an agent. Tests
// put a recording fake in its place.
class AgentCore {
  public:
    virtual ~AgentCore() = default;

    // Throws the core's error.
    virtual veskcore::IdentityRecord generateIdentity() = 0;
    // Builds the agent (no thread, no socket yet). Throws the core's error.
    virtual std::shared_ptr<veskcore::VeskAgentProtocol> makeAgent(
        const veskcore::IdentityRecord& identity, std::string_view name, std::string_view version,
        const std::vector<veskcore::PairedDeviceRecord>& paired,
        std::shared_ptr<veskcore::AgentListener> listener,
        std::shared_ptr<veskcore::MediaController> media,
        std::shared_ptr<veskcore::ExtrasHandler> extras) = 0;
    virtual std::string bonjourServiceType() = 0;
};

// The real core, through the bindings. The program links the core itself.
std::shared_ptr<AgentCore> bindingsCore();

}  // namespace brindlex
