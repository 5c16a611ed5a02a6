#pragma once

#include <memory>
#include <optional>
#include <string>

#include <brindlex/controller/app_bundle.hpp>
#include <brindlex/controller/observed.hpp>
#include <veskcore/records.hpp>
#include <veskcore/vesk_agent.hpp>

namespace brindlex {

// The app's hook entries in Claude Code's settings, which name the hook command in the bundle:
// their state, and connecting, repairing and disconnecting them. Part of AgentController, on the
// main thread; every operation does nothing without an agent, which it holds only while one runs.
class ClaudeHooks {
  public:
    explicit ClaudeHooks(AppBundle bundle);

    // The running agent; none until attached, and once detached.
    void attach(std::shared_ptr<veskcore::VeskAgentProtocol> agent);
    void detach();

    // Observed fields.
    const Observed<veskcore::ClaudeHooksState>& state() const { return state_; }
    // The last refusal of a change, shown to the user.
    const Observed<std::optional<std::string>>& error() const { return error_; }

    // Re-reads the state; with `autoRepair`, rewrites hooks that name another copy of the app.
    void refresh(bool autoRepair);
    void connectHooks();
    void disconnectHooks();

  private:
    std::string hookCommand() const;

    Observed<veskcore::ClaudeHooksState> state_{veskcore::ClaudeHooksState::notInstalled};
    Observed<std::optional<std::string>> error_;

    std::shared_ptr<veskcore::VeskAgentProtocol> agent_;
    const AppBundle bundle_;
};

}  // namespace brindlex
