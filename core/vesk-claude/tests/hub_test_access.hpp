#pragma once

#include <vesk/agent/claude/hub.hpp>

namespace vesk::agent::claude {

// The hub's maps under its lock, for tests that set up a state no hook event leads to quickly or
// check one that no operation shows.
struct AgentHubTestAccess {
    static auto lock(AgentHub& hub) { return hub.lock(); }
};

}  // namespace vesk::agent::claude
