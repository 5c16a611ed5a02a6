// Claude Code's hook entries: the state, the repair at start-up, connecting and disconnecting; the
// part on its own, then within the controller.
#include <brindlex/controller-doubles/controller_fixture.hpp>
#include <brindlex/controller-doubles/fake_vesk_agent.hpp>

namespace brindlex {
namespace {

using Strings = std::vector<std::string>;
using veskcore::ClaudeHooksState;
using veskcore::VeskError;

// The path has an AppTranslocation folder in it, which is what makes the app count as
// translocated.
constexpr const char* translocated =
    "/private/var/folders/xy/T/AppTranslocation/5A7C/d/Brindlex.app";
constexpr const char* translocationMessage =
    "Move Brindlex to the Applications folder first, then open it again. Connecting to Claude "
    "Code from this location would break the connection later.";

// Leaves only the calls about hooks, in their order, so that other calls to the agent at start-up
// do not matter. The search text lacks its first letter because the names differ in case there:
// "claudeHooksState" but "installClaudeHooks".
Strings hookCalls(const Strings& calls) {
    Strings hooks;
    for (const auto& call : calls) {
        if (call.find("laudeHooks") != std::string::npos) {
            hooks.push_back(call);
        }
    }
    return hooks;
}

TEST(ClaudeHooks, WorkOnTheAgentWhileItIsAttached) {
    // The log and the script are shared with the fake agent, so the test can still read the one
    // and change the other after handing them over.
    const auto log = std::make_shared<CallLog>();
    const auto script = std::make_shared<AgentScript>();
    script->hooks = ClaudeHooksState::outdated;
    ClaudeHooks hooks(AppBundle{"/opt/Brindlex.app", "1.2.3"});
    // No agent is attached yet, so the state stays at its default although the script already says
    // outdated.
    hooks.refresh(true);
    EXPECT_TRUE(log->lines().empty());
    EXPECT_EQ(*hooks.state(), ClaudeHooksState::notInstalled);

    const std::string path = "/opt/Brindlex.app/Contents/Helpers/brindlex-hook";
    hooks.attach(std::make_shared<FakeVeskAgent>(log, script));
    hooks.refresh(true);
    // With true, refresh may repair: it reads outdated, installs, and reads again to show what the
    // install led to. All three calls name the same hook path.
    EXPECT_EQ(log->lines(), (Strings{"claudeHooksState " + path, "installClaudeHooks " + path,
                                     "claudeHooksState " + path}));
    EXPECT_EQ(*hooks.state(), ClaudeHooksState::installed);

    // Detached, it keeps the state it read last and asks nothing more.
    hooks.detach();
    log->clear();
    // Counting starts here, after the state has settled at installed, so any notification would
    // come from the three calls below.
    const Notifications notified(hooks.state());
    hooks.disconnectHooks();
    hooks.connectHooks();
    hooks.refresh(true);
    EXPECT_TRUE(log->lines().empty());
    EXPECT_EQ(*hooks.state(), ClaudeHooksState::installed);
    EXPECT_EQ(notified.count(), 0);
}

TEST_F(ControllerTest, HooksOfAMovedAppAreRewrittenAtStartUp) {
    // The script has to be set before make(), because the controller has already done its start-up
    // repair when make() returns.
    core_->script->hooks = ClaudeHooksState::outdated;
    const auto controller = make();
    const std::string path = hookPath;
    EXPECT_EQ(hookCalls(agentCalls()),
              (Strings{"claudeHooksState " + path, "installClaudeHooks " + path,
                       "claudeHooksState " + path}));
    EXPECT_EQ(*controller->claudeHooks().state(), ClaudeHooksState::installed);
    EXPECT_EQ(*controller->claudeHooks().error(), std::nullopt);

    // The menu's refresh only reads.
    core_->script->hooks = ClaudeHooksState::outdated;
    core_->log->clear();
    // Passing false leaves out the install, so the outdated entry is reported and stays. The check
    // below uses the unfiltered calls: this one read is all the agent is asked.
    controller->claudeHooks().refresh(false);
    EXPECT_EQ(agentCalls(), (Strings{"claudeHooksState " + path}));
    EXPECT_EQ(*controller->claudeHooks().state(), ClaudeHooksState::outdated);
}

TEST_F(ControllerTest, ATranslocatedAppNeverWritesHooksButMayRemoveThem) {
    // The bundle must be changed before make() too, since the controller takes it over when built.
    bundle_.path = translocated;
    core_->script->hooks = ClaudeHooksState::outdated;
    const auto controller = make();
    // Start-up reads the state but does not install, and it shows no error either, as the user has
    // not asked for anything yet.
    EXPECT_EQ(hookCalls(agentCalls()), (Strings{"claudeHooksState " + std::string(translocated) +
                                                "/Contents/Helpers/brindlex-hook"}));
    EXPECT_EQ(*controller->claudeHooks().state(), ClaudeHooksState::outdated);
    EXPECT_EQ(*controller->claudeHooks().error(), std::nullopt);

    core_->log->clear();
    // An explicit connect is refused before the agent is asked, hence the message together with an
    // empty call log.
    controller->claudeHooks().connectHooks();
    EXPECT_EQ(*controller->claudeHooks().error(), translocationMessage);
    EXPECT_TRUE(agentCalls().empty());

    controller->claudeHooks().disconnectHooks();
    // Only the first hook call is checked, so a state read may follow the removal. A successful
    // removal also clears the message left by the refused connect.
    EXPECT_EQ(hookCalls(agentCalls()).front(), "uninstallClaudeHooks");
    EXPECT_EQ(*controller->claudeHooks().state(), ClaudeHooksState::notInstalled);
    EXPECT_EQ(*controller->claudeHooks().error(), std::nullopt);
}

TEST_F(ControllerTest, RefusedChangesShowTheCoreErrorAndTheStateReadAfresh) {
    core_->script->hooks = ClaudeHooksState::outdated;
    // The repair at start-up runs into this error, so the controller shows it before the user has
    // done anything.
    core_->script->installError = VeskError::invalid("settings.json is not valid JSON");
    const auto controller = make();
    EXPECT_EQ(*controller->claudeHooks().error(),
              R"(Invalid(message: "settings.json is not valid JSON"))");
    // The state is what the agent reports after the failed install, so it remains outdated.
    EXPECT_EQ(*controller->claudeHooks().state(), ClaudeHooksState::outdated);

    // With the error lifted, the same operation succeeds, and success must clear the old message
    // as well as change the state.
    core_->script->installError.reset();
    controller->claudeHooks().connectHooks();
    EXPECT_EQ(*controller->claudeHooks().error(), std::nullopt);
    EXPECT_EQ(*controller->claudeHooks().state(), ClaudeHooksState::installed);

    // The reverse case: a failed removal leaves the entries in place, so the state must stay
    // installed beside the new error.
    core_->script->uninstallError = VeskError::invalid("cannot write settings.json");
    controller->claudeHooks().disconnectHooks();
    EXPECT_EQ(*controller->claudeHooks().error(),
              R"(Invalid(message: "cannot write settings.json"))");
    EXPECT_EQ(*controller->claudeHooks().state(), ClaudeHooksState::installed);
}

TEST_F(ControllerTest, WithoutAnAgentTheHookOperationsChangeNothing) {
    // The app is translocated as well, which would normally make connecting show the message about
    // moving it. That no error appears proves that the missing agent is noticed first.
    bundle_.path = translocated;
    core_->makeError = VeskError::invalid("bad identity");
    const auto controller = make();
    // Both watchers are created after make(), so that changes during start-up are not counted.
    const Notifications hooks(controller->claudeHooks().state());
    const Notifications error(controller->claudeHooks().error());
    controller->claudeHooks().refresh(true);
    controller->claudeHooks().connectHooks();
    controller->claudeHooks().disconnectHooks();
    EXPECT_EQ(hooks.count() + error.count(), 0);
    EXPECT_EQ(*controller->claudeHooks().error(), std::nullopt);
    EXPECT_TRUE(hookCalls(agentCalls()).empty());
}

}  // namespace
}  // namespace brindlex
