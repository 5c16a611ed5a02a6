/*
 * Keeps Claude Code's hook entries pointing at this bundle's hook command, with the agent doing
 * the reading and writing. Connecting and disconnecting record a refusal in error_, or clear it,
 * and then read the state afresh; refresh() may go on to connect.
 */
#include <brindlex/controller/claude_hooks.hpp>

#include "error_text.hpp"

namespace brindlex {

namespace {

constexpr std::string_view translocationMessage =
    "Move Brindlex to the Applications folder first, then open it again. Connecting to Claude "
    "Code from this location would break the connection later.";

}  // namespace

ClaudeHooks::ClaudeHooks(AppBundle bundle) : bundle_(std::move(bundle)) {}

void ClaudeHooks::attach(std::shared_ptr<veskcore::VeskAgentProtocol> agent) {
    agent_ = std::move(agent);
}

void ClaudeHooks::detach() {
    agent_.reset();
}

std::string ClaudeHooks::hookCommand() const {
    return hookCommandPath(bundle_).string();
}

void ClaudeHooks::refresh(bool autoRepair) {
    if (!agent_) {
        return;
    }
    state_.set(agent_->claudeHooksState(hookCommand()));
    // A translocated copy stays outdated: hooks naming it would break once it is gone.
    if (autoRepair && *state_ == veskcore::ClaudeHooksState::outdated && !isTranslocated(bundle_)) {
        connectHooks();
    }
}

void ClaudeHooks::connectHooks() {
    if (!agent_) {
        return;
    }
    // Refused before the agent is asked, so the settings and state_ stay as they are.
    if (isTranslocated(bundle_)) {
        error_.set(std::string(translocationMessage));
        return;
    }
    try {
        agent_->installClaudeHooks(hookCommand());
        error_.set(std::nullopt);
    } catch (...) {
        error_.set(currentErrorText());
    }
    // Read after success and failure alike, so state_ shows what the agent finds rather than what
    // was attempted.
    state_.set(agent_->claudeHooksState(hookCommand()));
}

void ClaudeHooks::disconnectHooks() {
    if (!agent_) {
        return;
    }
    try {
        agent_->uninstallClaudeHooks();
        error_.set(std::nullopt);
    } catch (...) {
        error_.set(currentErrorText());
    }
    state_.set(agent_->claudeHooksState(hookCommand()));
}

}  // namespace brindlex
