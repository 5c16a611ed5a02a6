#pragma once

#include <string>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/desktop/advertisement.hpp>
#include <brindlex/runtime/test_access.hpp>

namespace brindlex {

// What the controller's start made of the network's side, which nothing observes.
template <>
struct TestAccess<AgentController> {
    // The advertisement, which exists only after a successful start.
    static const Advertisement* advertiser(const AgentController& controller) {
        return controller.advertiser_.get();
    }
    // The Bonjour instance name, empty until the start sequence reads it.
    static const std::string& instance(const AgentController& controller) {
        return controller.instance_;
    }
};

}  // namespace brindlex
