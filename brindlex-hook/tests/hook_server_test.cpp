// The main road: the hook command as Claude Code runs it, against the app's real hook server with a
// real hub in this process; the test stands in for the phone.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vesk/agent/claude/hook_server.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/proto/messages.hpp>
#include <vesk/runtime/runtime.hpp>
#include <vesk_test_data.hpp>

#include "hook_process.hpp"

namespace hook_test {
namespace {

namespace claude = vesk::agent::claude;
namespace proto = vesk::proto;
namespace runtime = vesk::runtime;

// The session-start fixture has to carry this id: the first test looks it up in the hub after
// sending that fixture.
const std::string SESSION = "7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11";

std::string fixture(const std::string& name) {
    return read_file(std::string(VESK_TEST_DATA_DIR) + "/claude-code/hooks/" + name + ".json");
}

// What the command prints for a decision: compact, members in byte order.
std::string printed(const nlohmann::json& decision) {
    // A decision of {"behavior":"allow"} gives
    // {"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}}:
    // nlohmann::json sorts members, so decision comes first although it is written second here.
    return nlohmann::json{
        {"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", decision}}}}
        .dump();
}

runtime::Runtime start_runtime() {
    auto started = runtime::Runtime::start();
    if (!started) {
        throw std::runtime_error(started.error().message());
    }
    return std::move(*started);
}

// GoogleTest builds a new fixture for each test, so no session, phone or open request carries
// over. Member order matters: start_server uses the runtime, the hub and the home folder, so
// server_ is declared last, which also destroys it first.
class HookWithServer : public ::testing::Test {
  protected:
    HookWithServer() : server_(start_server()) {}

    // The server gets the config path inside the same home folder that run passes to the hook as
    // HOME.
    claude::server::HookServer start_server() {
        auto started = runtime_.block_on(claude::server::start(hub_, home_.config_path()));
        if (!started) {
            throw std::runtime_error(started.error().message());
        }
        return std::move(*started);
    }

    HookRun run(const std::string& mode, const std::string& input) {
        return run_hook({{mode}, input, home_.path()});
    }

    runtime::Runtime runtime_ = start_runtime();
    std::shared_ptr<claude::AgentHub> hub_ = std::make_shared<claude::AgentHub>(std::nullopt);
    HookHome home_;
    claude::server::HookServer server_;
};

void expect_clean_exit(const HookRun& run) {
    EXPECT_TRUE(run.finished) << "killed at the deadline";
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
}

TEST_F(HookWithServer, AnEventReachesTheHub) {
    const HookRun event = run("event", fixture("session-start"));
    expect_clean_exit(event);
    EXPECT_EQ(event.out, "");
    // The server answers once the hub has taken the event.
    EXPECT_TRUE(hub_->has_session(SESSION));
}

TEST_F(HookWithServer, APermissionRequestGetsThePhonesDecision) {
    const nlohmann::ordered_json ask =
        nlohmann::ordered_json::parse(fixture("permission-request-ask-user-question"));
    const proto::Answers answers{{"Which test runner should the new test use?", "Vitest"},
                                 {"Which discounts should be covered?", "Percentage, Fixed"}};
    // The expected updatedInput is the question's own tool input with the answers added. Going
    // through text turns the ordered value into plain json, which sorts its members as printed
    // does.
    nlohmann::json updated = nlohmann::json::parse(ask["tool_input"].dump());
    updated["answers"] = answers;

    struct Case {
        const char* name;
        std::string fixture;
        proto::Decision decision;
        std::optional<proto::Answers> answers;
        std::string out;
    };
    const Case cases[] = {
        {"allow", "permission-request-bash", proto::Decision::allow, std::nullopt,
         printed({{"behavior", "allow"}})},
        {"deny", "permission-request-edit", proto::Decision::deny, std::nullopt,
         printed({{"behavior", "deny"}, {"message", "Denied from Brindlex on the phone."}})},
        {"answers", "permission-request-ask-user-question", proto::Decision::allow, answers,
         printed({{"behavior", "allow"}, {"updatedInput", updated}})},
        // Claude Code would go on without what the user chose: it asks in the terminal instead.
        {"no answers", "permission-request-ask-user-question", proto::Decision::allow, std::nullopt,
         "{}"},
    };
    // Has to come before the first hook starts: with no phone connected the request is left to the
    // terminal, as the last test shows.
    hub_->phone_connected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookRun hook;
        // run blocks until the hook process ends, so it gets a thread of its own while this one
        // plays the phone. The thread writes hook, which may be read here only after the join.
        std::thread claude_code([&] { hook = run("permission", fixture(c.fixture)); });
        std::vector<proto::ApprovalRequest> open;
        // Waits up to 1000 times 10 ms, about 10 s, which is well within the hook's 60 s deadline.
        for (int i = 0; i < 1000 && open.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            open = hub_->open_requests();
        }
        if (!open.empty()) {
            hub_->answer(open.front().id, c.decision, c.answers);
        }
        // The join comes before the ASSERT, which returns from the test on failure: destroying a
        // thread that is still joinable would end the whole test process.
        claude_code.join();
        ASSERT_EQ(open.size(), 1u);
        expect_clean_exit(hook);
        EXPECT_EQ(hook.out, c.out);
    }
}

TEST_F(HookWithServer, WithoutAPhoneThePermissionIsLeftToTheTerminal) {
    const HookRun hook = run("permission", fixture("permission-request-bash"));
    expect_clean_exit(hook);
    EXPECT_EQ(hook.out, "{}");
    EXPECT_TRUE(hub_->open_requests().empty());
}

}  // namespace
}  // namespace hook_test
