/*
 * Stands in for the core in controller tests and records what passes through it. Making an agent
 * hands it the log and script held here, so the core's calls and the agent's land in one ordered
 * list, and a test can change the agent's answers through the script even while it runs.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <brindlex/controller-doubles/call_log.hpp>
#include <brindlex/controller-doubles/fake_vesk_agent.hpp>
#include <brindlex/controller/agent_core.hpp>
#include <veskcore/vesk_error.hpp>

namespace brindlex {

// The core: identities, agents, the service type. Keeps what each agent was given, but only a
// weak hold on the agent, so that tests see it go with the controller.
class FakeAgentCore final : public AgentCore {
  public:
    struct Made {
        veskcore::IdentityRecord identity;
        std::string name;
        std::string version;
        std::vector<veskcore::PairedDeviceRecord> paired;
        std::shared_ptr<veskcore::AgentListener> listener;
    };

    veskcore::IdentityRecord generateIdentity() override {
        log->add("generateIdentity");
        // The same fixed identity on each call, so a test knows beforehand what to expect.
        return {veskcore::Bytes{0x30, 0x82}, veskcore::Bytes{0x30, 0x81}, std::string(64, 'a')};
    }

    std::shared_ptr<veskcore::VeskAgentProtocol> makeAgent(
        const veskcore::IdentityRecord& identity, std::string_view name, std::string_view version,
        const std::vector<veskcore::PairedDeviceRecord>& paired,
        std::shared_ptr<veskcore::AgentListener> listener,
        std::shared_ptr<veskcore::MediaController>,
        std::shared_ptr<veskcore::ExtrasHandler>) override {
        // Logged before the throw, so a refused attempt shows in the log too, while made and
        // lastAgent keep their earlier values.
        log->add("makeAgent");
        if (makeError) {
            throw *makeError;
        }
        // Replaces the record of any earlier agent. It holds the listener strongly, so tests can
        // call it; the media controller and extras handler are not kept.
        made = Made{identity, std::string(name), std::string(version), paired, std::move(listener)};
        auto agent = std::make_shared<FakeVeskAgent>(log, script);
        lastAgent = agent;
        return agent;
    }

    std::string bonjourServiceType() override { return "_vesk._tcp"; }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<AgentScript> script = std::make_shared<AgentScript>();
    std::optional<veskcore::VeskError> makeError;
    std::optional<Made> made;
    std::weak_ptr<FakeVeskAgent> lastAgent;
};

}  // namespace brindlex
