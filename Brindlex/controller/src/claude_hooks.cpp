// The app's hook entries in Claude Code's settings, which name the hook command in the bundle.
#include <brindlex/controller/agent_controller.hpp>

#include "error_text.hpp"

namespace brindlex {

namespace {

constexpr std::string_view translocationMessage =
    "Move Brindlex to the Applications folder first, then open it again. Connecting to Claude "
    "Code from this location would break the connection later.";

}  // namespace

std::string AgentController::hookCommand() const {
    return hookCommandPath(bundle_).string();
}

void AgentController::refreshClaudeHooks(bool autoRepair) {
    if (!agent_) {
        return;
    }
    claudeHooks_.set(agent_->claudeHooksState(hookCommand()));
    // A translocated copy stays outdated: hooks naming it would break once it is gone.
    if (autoRepair && *claudeHooks_ == veskcore::ClaudeHooksState::outdated &&
        !isTranslocated(bundle_)) {
        connectClaudeHooks();
    }
}

void AgentController::connectClaudeHooks() {
    if (!agent_) {
        return;
    }
    if (isTranslocated(bundle_)) {
        claudeError_.set(std::string(translocationMessage));
        return;
    }
    try {
        agent_->installClaudeHooks(hookCommand());
        claudeError_.set(std::nullopt);
    } catch (...) {
        claudeError_.set(currentErrorText());
    }
    claudeHooks_.set(agent_->claudeHooksState(hookCommand()));
}

void AgentController::disconnectClaudeHooks() {
    if (!agent_) {
        return;
    }
    try {
        agent_->uninstallClaudeHooks();
        claudeError_.set(std::nullopt);
    } catch (...) {
        claudeError_.set(currentErrorText());
    }
    claudeHooks_.set(agent_->claudeHooksState(hookCommand()));
}

}  // namespace brindlex
