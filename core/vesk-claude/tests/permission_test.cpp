/*
 * Exercises an AgentHub's permission requests from opening to ending, and the text that goes back
 * to the hook. A coroutine asking the hub is spawned on an io_context and polled until it waits;
 * the test then ends the request by a decision, an answer, a hook event, a lost phone, a timeout,
 * cancellation or destruction. It runs the context again and compares the reply, the broadcast
 * events and the stored session with what that ending should leave. Events pile up in one
 * receiver, so tests drain it before the step they want to observe. The HookOutput tests at the
 * end need no hub and check the reply texts directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <vesk/agent/claude/describe.hpp>
#include <vesk/agent/claude/hook_output.hpp>
#include <vesk/agent/claude/hub.hpp>

#include "hook_fixtures.hpp"
#include "hub_test_access.hpp"

namespace asio = boost::asio;
namespace claude = vesk::agent::claude;
namespace json = vesk::proto::json;
namespace proto = vesk::proto;
namespace runtime = vesk::runtime;
namespace server = vesk::agent::claude::server;
using claude::AgentHub;
using claude::HookDecision;
using claude::HookReply;
using claude::HubEvent;
using hook_fixtures::hook;
using hook_fixtures::parse;
using hook_fixtures::run_until;
using hook_fixtures::set;

namespace {

// The session id the tests expect from the hook fixtures, used to look the session up in the hub.
constexpr const char* WEBSHOP = "7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11";
// ALLOW and DENY are compared as whole strings, so key order, spacing and the deny message all
// count.
constexpr const char* ALLOW =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";
constexpr const char* DENY =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"Denied from Brindlex on the phone."}}})";

// A finished request that ended without a decision.
const std::optional<HookReply> NO_DECISION{HookReply{}};

// Takes the hook by value so that the coroutine frame owns it across suspension. The hub and `out`
// are not owned: both must outlive the last resumption. `out` stays empty if the wait is abandoned
// before the co_await returns.
asio::awaitable<void> ask(AgentHub& hub, json::Value hook, AgentHub::ApprovalTimeouts timeouts,
                          std::optional<HookReply>* out) {
    *out = co_await hub.request_permission(std::move(hook), timeouts);
}

// The hook server's side: the text for Claude Code, and what the phones are told once it is sent,
// held in `later` until the test lets it go (by default at once).
asio::awaitable<void> ask_text(AgentHub& hub, json::Value hook, std::optional<std::string>* out,
                               claude::PhonesToTell* later = nullptr) {
    // Suspends until the request ends; the text and the pending announcement come back together.
    AgentHub::PermissionAnswer answered = co_await hub.permission_reply(std::move(hook));
    *out = std::move(answered.text);
    // With no `later` given, the announcement stays in `answered` and goes with the coroutine's
    // locals, which is what makes it happen at once.
    if (later != nullptr)
        *later = std::move(answered.later);
}

// Holds one hub with one connected phone, a context that runs only when a test polls it, and
// receivers subscribed before the test body starts, so no event of a request is missed.
class PermissionTest : public ::testing::Test {
  protected:
    // Without a phone a request ends immediately with no decision, so tests of waiting requests
    // need this one connected.
    PermissionTest() { hub_.phone_connected(); }

    // Opens a request for `hook` and runs until it waits; the reply lands in the returned slot.
    std::shared_ptr<std::optional<HookReply>> start(json::Value hook,
                                                    AgentHub::ApprovalTimeouts timeouts = {}) {
        // Two layers of optional are told apart here: an empty slot means still waiting, while a
        // slot holding an empty HookReply means ended without a decision. The coroutine gets only
        // the raw pointer, so the caller must keep the returned pointer until the request has
        // ended.
        auto out = std::make_shared<std::optional<HookReply>>();
        asio::co_spawn(io_, ask(hub_, std::move(hook), timeouts, out.get()), asio::detached);
        // An io_context that ran out of work is stopped, and poll() would then return without
        // running anything; restart() lets one context serve several requests in a loop.
        io_.restart();
        io_.poll();
        return out;
    }

    // The one request that is open now.
    proto::ApprovalRequest only_request() {
        // EXPECT_EQ reports a wrong count but does not stop the test, so an empty list yields a
        // default request instead of calling front() on an empty vector.
        const auto open = hub_.open_requests();
        EXPECT_EQ(open.size(), 1u);
        return open.empty() ? proto::ApprovalRequest{} : open.front();
    }

    // Returns a copy of the session's info, so the caller holds nothing inside the hub's state
    // once `state` goes out of scope. Empty if the hub has no such session.
    std::optional<proto::AgentSession> session(std::string_view id) {
        auto state = claude::AgentHubTestAccess::lock(hub_);
        const auto found = state->sessions.find(id);
        if (found == state->sessions.end())
            return std::nullopt;
        return found->second.info;
    }

    // Empty both when the session is unknown and when it has no activity.
    std::optional<std::string> session_activity(std::string_view id) {
        const auto s = session(id);
        return s ? s->activity : std::nullopt;
    }

    // Empties the receiver without waiting and returns the events in order. Results that are not a
    // HubEvent are skipped. Tests also call it just to discard what came before the step under
    // test.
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

    // The order of these members matters: they are destroyed in reverse, so io_ goes before hub_.
    // Coroutines still suspended in io_ hold a reference to the hub and are destroyed with the
    // context, while the hub still exists.
    AgentHub hub_{std::nullopt};
    asio::io_context io_;
    runtime::BroadcastReceiver<HubEvent> events_ = hub_.subscribe_events();
    runtime::WatchReceiver<claude::PublishedSessions> lists_ = hub_.subscribe_sessions();
};

TEST_F(PermissionTest, WithoutPhoneOrSessionTheAnswerIsImmediateAndNothingIsRecorded) {
    // A session id of the wrong type must be handled like a missing one, with no session made from
    // it.
    json::Value numeric = hook("hooks/permission-request-bash");
    set(numeric, "session_id", json::Value(7));
    json::Value missing = hook("hooks/permission-request-bash");
    hook_fixtures::remove(missing, "session_id");
    struct Case {
        const char* name;
        json::Value hook;
        bool phone;
    };
    const Case cases[] = {
        {"no phone", hook("hooks/permission-request-bash"), false},
        {"numeric session", numeric, true},
        {"no session", missing, true},
        {"not an object", parse("[]"), true},
    };
    // start() polls only once and nothing else runs the context, so a filled slot proves that the
    // hub answered without waiting.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's phone is the only one, so this brings the count to zero. It is connected
        // again at the end of the pass, or the later cases would pass for the wrong reason.
        if (!c.phone)
            hub_.phone_disconnected();
        const auto reply = start(c.hook);
        EXPECT_EQ(*reply, NO_DECISION);
        EXPECT_TRUE(hub_.open_requests().empty());
        EXPECT_FALSE(hub_.has_session(WEBSHOP));
        EXPECT_FALSE(lists_.try_receive().has_value());
        EXPECT_TRUE(drain(events_).empty());
        if (!c.phone)
            hub_.phone_connected();
    }
}

TEST_F(PermissionTest, RequestIsShownAndTheSessionWaits) {
    // The clock is read on both sides of start(), so the expiry must lie between before + 110 s
    // and after + 110 s however long the call takes.
    const std::uint64_t before = claude::hub::now_ms();
    const auto reply = start(hook("hooks/permission-request-bash"));
    const std::uint64_t after = claude::hub::now_ms();
    EXPECT_FALSE(reply->has_value());

    const proto::ApprovalRequest request = only_request();
    // The id is 16 lowercase hexadecimal digits.
    EXPECT_EQ(request.id.size(), 16u);
    EXPECT_EQ(request.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(request.session_id, WEBSHOP);
    EXPECT_EQ(request.tool_name, "Bash");
    EXPECT_EQ(request.title, "Run a command (Bash)");
    EXPECT_EQ(request.detail, "rm -rf node_modules && npm ci");
    EXPECT_TRUE(request.questions.empty());
    EXPECT_GE(request.expires_at_ms, before + 110'000);
    EXPECT_LE(request.expires_at_ms, after + 110'000);
    EXPECT_EQ(drain(events_),
              std::vector<HubEvent>{HubEvent{HubEvent::ApprovalRequested{request}}});

    EXPECT_TRUE(hub_.is_waiting(WEBSHOP));
    const auto list = hook_fixtures::next_list(lists_);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->sessions.size(), 1u);
    EXPECT_EQ(list->sessions[0].state, proto::SessionState::waiting_approval);
    EXPECT_EQ(list->sessions[0].title, "webshop");

    // Ends the request so that its coroutine finishes while `reply` still exists.
    hub_.decide(request.id, proto::Decision::deny);
    run_until(io_, [&] { return reply->has_value(); });
}

TEST_F(PermissionTest, SubagentRequestsWaitLess) {
    // The shorter wait depends on agent_id being present and not null, not on its content: an
    // empty string or false still gives 30 s, while an absent or null one gives 110 s.
    struct Case {
        const char* name;
        std::optional<json::Value> agent_id;
        std::uint64_t timeout_ms;
    };
    const Case cases[] = {
        {"absent", std::nullopt, 110'000},
        {"null", json::Value(nullptr), 110'000},
        {"empty string", json::Value(""), 30'000},
        {"false", json::Value(false), 30'000},
        {"fixture id", json::Value("a1f09c2e"), 30'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value h = hook("hooks/permission-request-subagent");
        if (c.agent_id) {
            set(h, "agent_id", *c.agent_id);
        } else {
            // Removed explicitly, since the subagent hook would otherwise keep an agent_id of its
            // own.
            hook_fixtures::remove(h, "agent_id");
        }
        const std::uint64_t before = claude::hub::now_ms();
        const auto reply = start(std::move(h));
        const std::uint64_t after = claude::hub::now_ms();
        const proto::ApprovalRequest request = only_request();
        EXPECT_GE(request.expires_at_ms, before + c.timeout_ms);
        EXPECT_LE(request.expires_at_ms, after + c.timeout_ms);
        // The request has to be closed before the next pass, because only_request() expects
        // exactly one.
        hub_.decide(request.id, proto::Decision::deny);
        run_until(io_, [&] { return reply->has_value(); });
    }
}

TEST_F(PermissionTest, EachEndingReachesTheWaiterAndThePhones) {
    // One row for each way of ending: `end` causes it, and the rest is what must follow. Only an
    // allow from the phone raises the granted count. An allow or a finished tool puts the session
    // back to working, while a deny or a lost phone leaves it waiting for approval.
    struct Case {
        const char* name;
        void (*end)(AgentHub&, const std::string& id);
        proto::ApprovalOutcome outcome;
        HookReply reply;
        proto::SessionState state;
        std::uint32_t granted;
    };
    const Case cases[] = {
        {"allow",
         [](AgentHub& hub, const std::string& id) { hub.decide(id, proto::Decision::allow); },
         proto::ApprovalOutcome::allowed, HookDecision{proto::Decision::allow, std::nullopt},
         proto::SessionState::working, 1},
        {"deny",
         [](AgentHub& hub, const std::string& id) { hub.decide(id, proto::Decision::deny); },
         proto::ApprovalOutcome::denied, HookDecision{proto::Decision::deny, std::nullopt},
         proto::SessionState::waiting_approval, 0},
        {"last phone leaves", [](AgentHub& hub, const std::string&) { hub.phone_disconnected(); },
         proto::ApprovalOutcome::expired, std::nullopt, proto::SessionState::waiting_approval, 0},
        {"answered in the terminal",
         [](AgentHub& hub, const std::string&) {
             // A PostToolUse event shows that the tool has already run, so the open request is
             // closed as answered elsewhere and the waiter gets no decision.
             hub.handle_event(hook("hooks/post-tool-use-write"));
         },
         proto::ApprovalOutcome::answered_elsewhere, std::nullopt, proto::SessionState::working, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left in the session. The allow case ends with one approval
        // granted, and the deny case after it expects 0, which holds only if the session starts
        // anew.
        hub_.handle_event(hook("hooks/session-end"));
        const auto reply = start(hook("hooks/permission-request-write"));
        const std::string id = only_request().id;
        // Discards the announcement of the request, so that the comparison below sees the ending
        // alone.
        drain(events_);
        c.end(hub_, id);
        run_until(io_, [&] { return reply->has_value(); });
        // The expected reply is wrapped explicitly, so that an empty HookReply compares as a
        // finished request without a decision and not as an empty slot.
        EXPECT_EQ(*reply, std::optional<HookReply>(c.reply));
        EXPECT_EQ(drain(events_), std::vector<HubEvent>{resolved(id, c.outcome)});
        EXPECT_TRUE(hub_.open_requests().empty());
        const auto s = session(WEBSHOP);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->state, c.state);
        EXPECT_EQ(s->approvals_granted, c.granted);
        // The case in which the last phone leaves ends with none connected; the next case needs
        // one for its request to open.
        if (hub_.phones() == 0)
            hub_.phone_connected();
    }
}

TEST_F(PermissionTest, UnansweredRequestExpires) {
    // Both timeouts are zero, so the request expires whichever of them applies to a subagent's
    // hook.
    const auto reply = start(hook("hooks/permission-request-subagent"),
                             {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    run_until(io_, [&] { return reply->has_value(); });
    EXPECT_EQ(*reply, NO_DECISION);
    const auto events = drain(events_);
    ASSERT_EQ(events.size(), 2u);
    // With a zero timeout the request may already be closed when start() returns, so its id is
    // read from the first event instead of from only_request().
    const auto& requested = std::get<HubEvent::ApprovalRequested>(events[0].v).request;
    EXPECT_EQ(events[1], resolved(requested.id, proto::ApprovalOutcome::expired));
    EXPECT_TRUE(hub_.open_requests().empty());
    // Expiry ends only the phones' request; the session itself still counts as waiting.
    EXPECT_TRUE(hub_.is_waiting(WEBSHOP));
}

TEST_F(PermissionTest, AWaiterThatGoesAwayEndsItsRequestAsExpired) {
    // Cancelled, as when the hook server stops serving the request.
    asio::cancellation_signal cancel;
    std::optional<HookReply> reply;
    // The slot is bound to the completion token, which is how co_spawn learns of cancellation. A
    // spawned coroutine reacts only to terminal cancellation by default, hence the type emitted
    // below.
    asio::co_spawn(io_, ask(hub_, hook("hooks/permission-request-bash"), {}, &reply),
                   asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    io_.poll();
    std::string id = only_request().id;
    drain(events_);
    cancel.emit(asio::cancellation_type::terminal);
    // Waits on the hub and not on `reply`, because a cancelled ask() never reaches its assignment.
    run_until(io_, [&] { return hub_.open_requests().empty(); });
    EXPECT_FALSE(reply.has_value());
    EXPECT_EQ(drain(events_), std::vector<HubEvent>{resolved(id, proto::ApprovalOutcome::expired)});
    hub_.decide(id, proto::Decision::allow);  // too late: announced nowhere
    EXPECT_TRUE(drain(events_).empty());

    // Destroyed with its executor, as when the hook's connection goes with the server.
    {
        // Leaving this scope destroys the suspended coroutine without resuming it, so the request
        // can be closed only by the destructors of what its frame holds. The expired event is
        // therefore expected after the block.
        asio::io_context io;
        asio::co_spawn(io, ask(hub_, hook("hooks/permission-request-bash"), {}, &reply),
                       asio::detached);
        io.poll();
        id = only_request().id;
        drain(events_);
    }
    EXPECT_TRUE(hub_.open_requests().empty());
    EXPECT_EQ(drain(events_), std::vector<HubEvent>{resolved(id, proto::ApprovalOutcome::expired)});
}

TEST_F(PermissionTest, TwoRequestsEndWhenTheLastPhoneLeaves) {
    const auto first = start(hook("hooks/permission-request-bash"));
    const auto second = start(hook("hooks/permission-request-edit"));
    EXPECT_EQ(hub_.open_requests().size(), 2u);
    hub_.phone_disconnected();
    // One disconnect has to release both waiters, so the run goes on until both slots are filled.
    run_until(io_, [&] { return first->has_value() && second->has_value(); });
    EXPECT_EQ(*first, NO_DECISION);
    EXPECT_EQ(*second, NO_DECISION);
}

TEST_F(PermissionTest, ALatePreToolUseOfTheSameCallLeavesTheRequestOpen) {
    // Real hooks of one tool call: the precursor came after the request had opened.
    const std::string session = "91c88839-610f-4340-820d-5363bef3f300";
    hub_.handle_event(hook("real-2.1.348/hooks/user-prompt-submit"));
    const auto reply = start(hook("real-2.1.348/hooks/permission-request-bash"));
    const std::string id = only_request().id;
    drain(events_);

    // This event belongs to the call that is waiting, so it updates the activity text but neither
    // closes the request nor announces anything.
    hub_.handle_event(hook("real-2.1.348/hooks/pre-tool-use-bash"));
    EXPECT_EQ(hub_.open_requests().size(), 1u);
    EXPECT_TRUE(hub_.is_waiting(session));
    EXPECT_EQ(session_activity(session), "Bash: rm -rf build && echo removed");
    EXPECT_TRUE(drain(events_).empty());

    // Another call's PreToolUse, or the same call with other input, is progress.
    json::Value other = hook("real-2.1.348/hooks/pre-tool-use-bash");
    set(other, "tool_input", parse(R"({"command":"rm -rf build && echo removed"})"));
    // The replaced input holds only `command`, with the same text that the activity shows above.
    // It still counts as different input, so matching the command text alone would not be enough
    // to keep the request open.
    hub_.handle_event(other);
    run_until(io_, [&] { return reply->has_value(); });
    EXPECT_EQ(*reply, NO_DECISION);
    EXPECT_EQ(drain(events_),
              std::vector<HubEvent>{resolved(id, proto::ApprovalOutcome::answered_elsewhere)});
    EXPECT_FALSE(hub_.is_waiting(session));
}

// A phone's decision reaches Claude Code first: the phones hear of it, and are sent the session
// list it changed, in that order, only once the hook's answer is on its way; and also when the
// hook request goes before it could answer, as with the hook server torn down.
TEST_F(PermissionTest, APhonesDecisionIsAnnouncedOnceClaudeCodeHasItsAnswer) {
    std::optional<std::string> text;
    claude::PhonesToTell later;
    asio::co_spawn(io_, ask_text(hub_, hook("hooks/permission-request-bash"), &text, &later),
                   asio::detached);
    io_.poll();
    std::string id = only_request().id;
    drain(events_);
    // Marks the current session list as seen; otherwise the list published when the request opened
    // would satisfy try_receive() below.
    lists_.borrow_and_update();

    hub_.decide(id, proto::Decision::allow);
    run_until(io_, [&] { return text.has_value(); });
    EXPECT_EQ(text, ALLOW);
    // The answer text exists by now, but `later` is still held, so neither the event nor the new
    // list may have gone out.
    EXPECT_TRUE(drain(events_).empty());
    EXPECT_FALSE(lists_.try_receive().has_value());
    later.tell();
    EXPECT_EQ(drain(events_), std::vector<HubEvent>{resolved(id, proto::ApprovalOutcome::allowed)});
    EXPECT_TRUE(lists_.try_receive().has_value());
    EXPECT_EQ(session(WEBSHOP)->state, proto::SessionState::working);
    EXPECT_EQ(session(WEBSHOP)->approvals_granted, 1u);

    {
        // The local context is not polled after the decision, so the coroutine never resumes and
        // `never` stays empty. Destroying the context must still announce the outcome, and as
        // denied rather than expired, because the decision had already been taken.
        asio::io_context io;
        std::optional<std::string> never;
        asio::co_spawn(io, ask_text(hub_, hook("hooks/permission-request-bash"), &never),
                       asio::detached);
        io.poll();
        id = only_request().id;
        drain(events_);
        hub_.decide(id, proto::Decision::deny);
        EXPECT_TRUE(drain(events_).empty());
    }
    EXPECT_EQ(drain(events_), std::vector<HubEvent>{resolved(id, proto::ApprovalOutcome::denied)});
}

TEST_F(PermissionTest, QuestionsAreAnsweredIntoTheToolInput) {
    std::optional<std::string> text;
    asio::co_spawn(io_, ask_text(hub_, hook("hooks/permission-request-ask-user-question"), &text),
                   asio::detached);
    io_.poll();
    const proto::ApprovalRequest request = only_request();
    EXPECT_EQ(request.title, "Claude asks a question (AskUserQuestion)");
    ASSERT_EQ(request.questions.size(), 2u);
    EXPECT_TRUE(request.questions[1].multi_select);

    // Answers are keyed by the question's text, and the choices of a multi-select question travel
    // as one string joined with commas.
    hub_.answer(request.id, proto::Decision::allow,
                proto::Answers{{"Which test runner should the new test use?", "Vitest"},
                               {"Which discounts should be covered?", "Percentage, Stacked"}});
    run_until(io_, [&] { return text.has_value(); });
    // The temporary hook lives until the end of this full expression, so the value is copied out
    // before it goes.
    const json::Value input =
        *claude::hub::member(hook("hooks/permission-request-ask-user-question"), "tool_input");
    // Builds the expected text by cutting the closing brace off the serialised input and appending
    // an "answers" member. This works because the input is a non-empty object with no "answers"
    // yet. The keys come out sorted: "Which discounts" precedes "Which test", though they were
    // given the other way round. The five closing braces end answers, updatedInput, decision,
    // hookSpecificOutput and the whole object.
    const std::string expected =
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedInput":)" +
        json::to_string(input).substr(0, json::to_string(input).size() - 1) +
        R"(,"answers":{"Which discounts should be covered?":"Percentage, Stacked","Which test runner should the new test use?":"Vitest"}}}}})";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(session(WEBSHOP)->approvals_granted, 1u);
}

TEST(HookOutput, DecisionTexts) {
    EXPECT_EQ(server::hook_output(std::nullopt), "{}");
    EXPECT_EQ(server::hook_output(proto::Decision::allow), ALLOW);
    EXPECT_EQ(server::hook_output(proto::Decision::deny), DENY);
    const json::Value input = parse(R"({"a":1})");
    // An input passed along with a deny is ignored; only an allow carries updatedInput.
    EXPECT_EQ(server::hook_output_with(proto::Decision::deny, &input), DENY);
    EXPECT_EQ(
        server::hook_output_with(proto::Decision::allow, &input),
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedInput":{"a":1}}}})");
}

TEST(HookOutput, ReplyForEachKindOfEnding) {
    // Given out of order on purpose of the check: the expected texts below list "A?" before "Q?".
    const proto::Answers answers{{"Q?", "B"}, {"A?", "x"}};
    const auto allow = [](std::optional<proto::Answers> a) {
        return HookReply(HookDecision{proto::Decision::allow, std::move(a)});
    };
    // Wraps an already serialised input in the allow reply; the three braces close decision,
    // hookSpecificOutput and the outer object.
    const auto updated = [](std::string_view input) {
        return std::string(
                   R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedInput":)") +
               std::string(input) + "}}}";
    };
    struct Case {
        const char* name;
        HookReply reply;
        std::optional<std::string_view> tool;
        std::optional<std::string> input;
        std::string expected;
    };
    // For AskUserQuestion an allow is useful only with answers and an object to put them in; if
    // either is lacking the reply is "{}", the same as no decision. Other members of the input
    // keep their place and value, even a null one, and an existing "answers" is replaced where it
    // stands: {"old":"y"} gives way to the new answers, still ahead of "questions". A deny drops
    // any answers.
    const Case cases[] = {
        {"no decision", std::nullopt, "Bash", R"({})", "{}"},
        {"deny", HookDecision{proto::Decision::deny, answers}, "Bash", R"({})", DENY},
        {"allow", allow(std::nullopt), "Bash", R"({"command":"ls"})", ALLOW},
        {"allow without tool name", allow(std::nullopt), std::nullopt, std::nullopt, ALLOW},
        {"allow a question without answers", allow(std::nullopt), "AskUserQuestion",
         R"({"questions":[]})", "{}"},
        {"answers appended", allow(answers), "AskUserQuestion", R"({"questions":[],"z":null})",
         updated(R"({"questions":[],"z":null,"answers":{"A?":"x","Q?":"B"}})")},
        {"answers replaced in place", allow(answers), "AskUserQuestion",
         R"({"answers":{"old":"y"},"questions":[]})",
         updated(R"({"answers":{"A?":"x","Q?":"B"},"questions":[]})")},
        {"answers without input", allow(answers), "AskUserQuestion", std::nullopt, "{}"},
        {"answers with input not an object", allow(answers), "AskUserQuestion", R"([1])", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<json::Value> input =
            c.input ? std::optional<json::Value>(parse(*c.input)) : std::nullopt;
        // A missing input is passed as a null pointer, which is distinct from an input that was
        // parsed but is not an object, such as [1].
        EXPECT_EQ(server::reply_text(c.reply, c.tool, input ? &*input : nullptr), c.expected);
    }
}

}  // namespace
