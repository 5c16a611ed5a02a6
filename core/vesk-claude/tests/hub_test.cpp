/*
 * Checks the hub that holds open permission requests, counts connected phones and knows the
 * current sessions. The fixture puts a request straight into the hub's pending map under the hub's
 * lock and gives the test the receiving end. A test then calls an operation such as decide, answer
 * or finish and looks at both sides: the reply for the waiting hook and the events for
 * subscribers. Both are read without waiting after the call has returned, so the tests need no
 * thread or timer. A subscription has to come before the operation whose events it should show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vesk/agent/claude/hub.hpp>

#include "hub_test_access.hpp"

namespace claude = vesk::agent::claude;
namespace proto = vesk::proto;
namespace runtime = vesk::runtime;
using claude::AgentHub;
using claude::HookDecision;
using claude::HookReply;
using claude::HubEvent;

namespace {

class AgentHubTest : public ::testing::Test {
  protected:
    // Records an open request the way a permission hook does, and keeps its waiting end.
    runtime::OneShotReceiver<HookReply> open(const std::string& id, std::uint64_t expires_at_ms,
                                             bool questions = false, bool tool_input = true) {
        auto [tx, rx] = runtime::oneshot<HookReply>();
        proto::ApprovalRequest request{id, "session", "Bash", "Run", "ls", expires_at_ms, {}};
        // One question with a single option. Its text "Which?" is the key under which the tests
        // give their answers.
        if (questions)
            request.questions = {{"Which?", "Pick", {{"A", "a"}}, false}};
        // No value at all is different from an empty object: answers are dropped in the first case
        // and delivered in the second.
        std::optional<proto::json::Value> input;
        if (tool_input)
            input = proto::json::Value(proto::json::Object{});
        // The guard lives until the function returns, so the entry goes in under the lock and the
        // lock is free again before the test calls the hub.
        auto state = claude::AgentHubTestAccess::lock(hub_);
        state->pending.emplace(id, claude::Pending{request, std::move(input), std::move(tx)});
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(rx);
    }

    // Does not wait, so the hub must have sent the reply already. If nothing came, or something
    // other than a reply, the expectations fail and a default reply lets the test run on.
    static HookReply reply_of(runtime::OneShotReceiver<HookReply>& rx) {
        auto received = rx.try_receive();
        EXPECT_TRUE(received.has_value());
        auto* reply = received ? std::get_if<HookReply>(&*received) : nullptr;
        EXPECT_NE(reply, nullptr);
        return reply ? *reply : HookReply{};
    }

    // Takes out what is queued now, so a second call shows only later events. Items that are not a
    // HubEvent are skipped without a failure.
    static std::vector<HubEvent> drain(runtime::BroadcastReceiver<HubEvent>& events) {
        std::vector<HubEvent> out;
        while (auto received = events.try_receive()) {
            if (auto* e = std::get_if<HubEvent>(&*received))
                out.push_back(*e);
        }
        return out;
    }

    static HubEvent resolved(const std::string& id, proto::ApprovalOutcome outcome) {
        return HubEvent{HubEvent::ApprovalResolved{id, outcome}};
    }

    AgentHub hub_{std::nullopt};
};

TEST_F(AgentHubTest, DecisionsEndTheRequestOnceWithTheirOutcome) {
    auto events = hub_.subscribe_events();
    auto allow = open("a", 1);
    auto deny = open("d", 2);
    hub_.decide("a", proto::Decision::allow);
    hub_.answer("d", proto::Decision::deny, proto::Answers{{"Which?", "A"}});
    hub_.decide("a", proto::Decision::deny);  // already ended: nothing
    hub_.decide("unknown", proto::Decision::allow);

    EXPECT_EQ(reply_of(allow), HookReply(HookDecision{proto::Decision::allow, std::nullopt}));
    EXPECT_EQ(reply_of(deny), HookReply(HookDecision{proto::Decision::deny, std::nullopt}));
    // Four calls give two events, in the order of the decisions: the second decision on "a" and
    // the one on an unknown id add none.
    EXPECT_EQ(drain(events),
              (std::vector<HubEvent>{resolved("a", proto::ApprovalOutcome::allowed),
                                     resolved("d", proto::ApprovalOutcome::denied)}));
    EXPECT_TRUE(hub_.open_requests().empty());
}

TEST_F(AgentHubTest, AnswersPassOnlyWhereTheyCanBeUsed) {
    struct Case {
        const char* name;
        bool questions;
        bool tool_input;
        std::optional<proto::Answers> answers;
        std::optional<proto::Answers> delivered;
    };
    const proto::Answers one{{"Which?", "A"}};
    // Answers reach the hook when the request has questions, its tool input is known and the
    // answers are not empty. Each row after the first breaks just one of these, and the allow
    // itself still arrives.
    const Case cases[] = {
        {"questions and tool input", true, true, one, one},
        {"empty answers", true, true, proto::Answers{}, std::nullopt},
        {"no questions", false, true, one, std::nullopt},
        {"no tool input", true, false, one, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rx = open("r", 1, c.questions, c.tool_input);
        hub_.answer("r", proto::Decision::allow, c.answers);
        EXPECT_EQ(reply_of(rx), HookReply(HookDecision{proto::Decision::allow, c.delivered}));
    }
}

TEST_F(AgentHubTest, LastPhoneLeavingExpiresEveryRequest) {
    auto events = hub_.subscribe_events();
    auto first = open("1", 10);
    auto second = open("2", 20);
    hub_.phone_connected();
    hub_.phone_connected();
    // Two phones came, so one is still there after this call and both requests stay open. The next
    // call brings the count to zero.
    hub_.phone_disconnected();
    EXPECT_EQ(hub_.open_requests().size(), 2u);
    EXPECT_TRUE(drain(events).empty());

    hub_.phone_disconnected();
    EXPECT_EQ(hub_.phones(), 0u);
    EXPECT_TRUE(hub_.open_requests().empty());
    // The hook still gets a reply when its request expires, a default one, so it does not wait on.
    EXPECT_EQ(reply_of(first), HookReply{});
    EXPECT_EQ(reply_of(second), HookReply{});
    EXPECT_EQ(drain(events).size(), 2u);
}

TEST_F(AgentHubTest, OpenRequestsSoonestFirst) {
    // The receivers are dropped at once, yet the requests still count as open: the hub lists what
    // is pending, not who waits.
    open("c", 3000);
    open("a", 1000);
    open("b", 2000);
    std::vector<std::string> ids;
    for (const auto& r : hub_.open_requests())
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(AgentHubTest, SubscribersSeeOnlyLaterEventsAndAHookThatLeftLosesNothing) {
    auto gone = open("x", 1);
    hub_.finish("x", std::nullopt, proto::ApprovalOutcome::expired);
    auto events = hub_.subscribe_events();
    EXPECT_TRUE(drain(events).empty());

    { auto rx = open("y", 1); }  // the hook request stopped waiting
    hub_.decide("y", proto::Decision::allow);
    EXPECT_EQ(drain(events), std::vector<HubEvent>{resolved("y", proto::ApprovalOutcome::allowed)});
}

TEST_F(AgentHubTest, WaitingAndKnownSessions) {
    {
        // The block ends the guard's life before the hub is asked below, so a call that takes the
        // same lock cannot block on it.
        auto state = claude::AgentHubTestAccess::lock(hub_);
        proto::AgentSession s;
        s.id = "w";
        s.state = proto::SessionState::waiting_approval;
        state->sessions["w"] = claude::hub::Session{s, std::nullopt, 0};
        s.id = "i";
        s.state = proto::SessionState::idle;
        state->sessions["i"] = claude::hub::Session{s, std::nullopt, 0};
    }
    EXPECT_TRUE(hub_.is_waiting("w"));
    EXPECT_FALSE(hub_.is_waiting("i"));
    EXPECT_FALSE(hub_.is_waiting("unknown"));
    EXPECT_TRUE(hub_.has_session("i"));
    EXPECT_FALSE(hub_.has_session("I"));
}

TEST(HubState, ChangesItsTimeOnlyOnARealChange) {
    proto::AgentSession s;
    s.state = proto::SessionState::idle;
    s.state_since_ms = 5;
    // The state is the same, so the time stays 5 although 9 is passed in. The change to working
    // below does take the 9.
    claude::hub::set_state(s, proto::SessionState::idle, 9);
    EXPECT_EQ(s.state_since_ms, 5u);
    claude::hub::set_state(s, proto::SessionState::working, 9);
    EXPECT_EQ(s.state, proto::SessionState::working);
    EXPECT_EQ(s.state_since_ms, 9u);
    // A clock in seconds would give a value about a thousand times smaller, so this pins the unit
    // to milliseconds.
    EXPECT_GT(claude::hub::now_ms(), 1'700'000'000'000u);
}

}  // namespace
