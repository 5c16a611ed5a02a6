/*
 * Drives an AgentHub with hook events and session files and checks what it publishes. An event
 * goes in through handle_event, changes the hub's sessions or ends open requests, and comes out as
 * a new session list on a watch channel or as a HubEvent on a broadcast channel. Session files in
 * a temporary folder add, name and keep sessions, and refresh publishes without an event. Where a
 * test needs a state or time that events can't give it, it writes to the hub's state under the
 * lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <vesk/agent/claude/describe.hpp>
#include <vesk/agent/claude/hub.hpp>

#include "hook_fixtures.hpp"
#include "hub_test_access.hpp"

namespace claude = vesk::agent::claude;
namespace json = vesk::proto::json;
namespace proto = vesk::proto;
namespace runtime = vesk::runtime;
using claude::AgentHub;
using claude::HookReply;
using claude::HubEvent;
using hook_fixtures::dead_pid;
using hook_fixtures::hook;
using hook_fixtures::next_list;
using hook_fixtures::own_pid;
using hook_fixtures::parse;
using hook_fixtures::session_file;
using hook_fixtures::set;
using hook_fixtures::TempDir;
using proto::SessionState;

namespace {

// The session id shared by the stored hooks under hooks/ and by sessions/48213.json, so that an
// event and that file speak of the same session.
constexpr const char* WEBSHOP = "7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11";

// Members are built in the order they are declared: the folder must exist before the hub is given
// its path, and the hub before lists_ subscribes to it. They are destroyed in reverse, so the
// folder outlives the hub. Each test gets a fresh set of all three.
class HookEventsTest : public ::testing::Test {
  protected:
    // The session as the latest published list shows it; none when it is not listed.
    std::optional<proto::AgentSession> listed(std::string_view id) {
        // The match is returned as a copy, so a test may keep it and compare it after the hub has
        // published again.
        const auto published = lists_.borrow_and_update();
        for (const auto& s : published->list.sessions) {
            if (s.id == id)
                return s;
        }
        return std::nullopt;
    }

    // The ids of the latest published list, in its order.
    std::vector<std::string> listed_ids() {
        const auto published = lists_.borrow_and_update();
        std::vector<std::string> ids;
        for (const auto& s : published->list.sessions)
            ids.push_back(s.id);
        return ids;
    }

    // Records an open request under the lock, the way the permission route does.
    runtime::OneShotReceiver<HookReply> open(const std::string& id, const std::string& session,
                                             const json::Value& hook) {
        // The sending half goes into the hub's pending entry and the receiving half to the test,
        // which can then see the reply that ends the request.
        auto [tx, rx] = runtime::oneshot<HookReply>();
        proto::ApprovalRequest request{id, session, "Bash", "Run a command (Bash)", "", 1, {}};
        if (const auto tool = claude::hub::str_field(hook, "tool_name")) {
            request.tool_name = std::string(*tool);
        }
        const json::Value* input = claude::hub::member(hook, "tool_input");
        auto state = claude::AgentHubTestAccess::lock(hub_);
        // The entry is put straight into the map, without going through the hub's own calls. No
        // event or list comes from opening a request here, so what a test drains afterwards was
        // caused by the step under test. No session is created either.
        state->pending.emplace(
            id, claude::Pending{request, input ? std::optional<json::Value>(*input) : std::nullopt,
                                std::move(tx)});
        // A structured binding is not moved implicitly on return, so without std::move this would
        // ask for a copy of the receiver.
        return std::move(rx);
    }

    // Takes what is waiting and stops at the first empty result, without blocking. Items that are
    // not a HubEvent are passed over, so the result holds events alone, in the order they were
    // sent.
    static std::vector<HubEvent> drain(runtime::BroadcastReceiver<HubEvent>& events) {
        std::vector<HubEvent> out;
        while (auto received = events.try_receive()) {
            if (auto* e = std::get_if<HubEvent>(&*received))
                out.push_back(*e);
        }
        return out;
    }

    // The session must already be tracked: the result of find is used without a check. The new
    // time takes effect at the next publication, as nothing is published here.
    void set_updated(std::string_view id, std::uint64_t updated_ms) {
        auto state = claude::AgentHubTestAccess::lock(hub_);
        state->sessions.find(id)->second.updated_ms = updated_ms;
    }

    TempDir dir_;  // the sessions folder: empty unless a test writes files into it
    AgentHub hub_{dir_.path()};
    runtime::WatchReceiver<claude::PublishedSessions> lists_ = hub_.subscribe_sessions();
};

using SessionFilesTest = HookEventsTest;

// The steps run on one hub, so each row is the state after all rows before it. The prompt outlives
// the tool calls and the stop, the activity stays after the tool has finished and is cleared by
// the stop, and the reply appears only with the stop.
TEST_F(HookEventsTest, FollowsARealTurnOfClaudeCode) {
    const std::string id = "91c88839-610f-4340-820d-5363bef3f300";
    struct Step {
        const char* fixture;
        SessionState state;
        std::optional<std::string> prompt;
        std::optional<std::string> activity;
        std::optional<std::string> reply;
    };
    const std::string prompt = "Please remove the build folder";
    const std::string activity = "Bash: rm -rf build && echo removed";
    const Step steps[] = {
        {"session-start", SessionState::idle, std::nullopt, std::nullopt, std::nullopt},
        {"user-prompt-submit", SessionState::working, prompt, std::nullopt, std::nullopt},
        {"pre-tool-use-bash", SessionState::working, prompt, activity, std::nullopt},
        {"post-tool-use-bash", SessionState::working, prompt, activity, std::nullopt},
        {"stop", SessionState::idle, prompt, std::nullopt, "Done: the command ran."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.fixture);
        hub_.handle_event(hook(std::string("real-2.1.348/hooks/") + step.fixture));
        const auto session = listed(id);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->state, step.state);
        EXPECT_EQ(session->last_prompt, step.prompt);
        EXPECT_EQ(session->activity, step.activity);
        EXPECT_EQ(session->last_reply, step.reply);
        EXPECT_EQ(session->title, "webshop");
        EXPECT_EQ(session->project, "webshop");
        EXPECT_EQ(session->tool, "claude_code");
        // The start event of this turn yields no permission mode; the later ones do. The fixture
        // name is a char pointer, so it is wrapped in a string_view to compare the text and not
        // the addresses.
        EXPECT_EQ(session->permission_mode, std::string_view(step.fixture) == "session-start"
                                                ? std::nullopt
                                                : std::optional<std::string>("default"));
    }
    {
        // The transcript path is kept in the hub's own session entry, so it is read from the
        // state. The block ends the hold on the lock before the next call into the hub.
        auto state = claude::AgentHubTestAccess::lock(hub_);
        EXPECT_EQ(state->sessions.at(id).transcript_path,
                  "/home/dev/.claude/projects/-home-dev-src-webshop/" + id + ".jsonl");
    }
    hub_.handle_event(hook("real-2.1.348/hooks/session-end"));
    EXPECT_FALSE(listed(id).has_value());
    EXPECT_FALSE(hub_.has_session(id));
}

// An event needs a session id that is text, and some event names are ignored even with a good one.
// The cases share one hub, so a session wrongly created by one would also show up in the checks of
// those after it.
TEST_F(HookEventsTest, EventsThatChangeNothingPublishNothing) {
    json::Value numeric = hook("hooks/stop");
    set(numeric, "session_id", json::Value(5));
    json::Value missing = hook("hooks/stop");
    hook_fixtures::remove(missing, "session_id");
    const json::Value inputs[] = {
        numeric,
        missing,
        hook("hooks/notification-permission-prompt"),
        hook("hooks/subagent-stop"),
        parse("[]"),
        parse(R"("text")"),
    };
    for (const json::Value& input : inputs) {
        SCOPED_TRACE(json::to_string(input));
        hub_.handle_event(input);
        EXPECT_EQ(next_list(lists_), std::nullopt);
        EXPECT_FALSE(hub_.has_session(WEBSHOP));
    }
}

// An event name that is unknown, not text or absent must not cost the session: the id alone is
// enough to list it, as idle and without activity. Each case uses its own id, so the list grows by
// one each time.
TEST_F(HookEventsTest, UnknownAndUnnamedEventsCreateTheSessionAndPublish) {
    struct Case {
        const char* session;
        std::optional<json::Value> name;
    };
    const Case cases[] = {
        {"named", json::Value("PreCompact")},
        {"not text", json::Value(json::Array{})},
        {"unnamed", std::nullopt},
    };
    std::size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        json::Value event = hook("hooks/session-start");
        if (c.name) {
            set(event, "hook_event_name", *c.name);
        } else {
            hook_fixtures::remove(event, "hook_event_name");
        }
        set(event, "session_id", c.session);
        hub_.handle_event(event);
        const auto list = next_list(lists_);
        ASSERT_TRUE(list.has_value());
        // The macro evaluates its argument once, so count moves on by one per case and a session
        // of an earlier case that got lost is noticed too.
        ASSERT_EQ(list->sessions.size(), ++count);
        const auto session = listed(c.session);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->state, SessionState::idle);
        EXPECT_EQ(session->activity, std::nullopt);
    }
}

// A prompt whose first character after blanks is an opening angle bracket is taken as injected and
// leaves the earlier prompt in place, as does one that is not text. Such an event still sets the
// session to working.
TEST_F(HookEventsTest, PromptsAreKeptUnlessInjected) {
    struct Case {
        const char* name;
        json::Value prompt;
        std::optional<std::string> expected;
    };
    const std::string earlier = "earlier prompt";
    const std::string long_prompt(2001, 'p');
    // The ideographic space U+3000 counts as a blank in the search for the bracket. Blanks are
    // only skipped for that test: a kept prompt is stored with them. An empty prompt is a real one
    // and replaces the earlier text, and a bracket further in, as in a<b, changes nothing.
    const Case cases[] = {
        {"tag", json::Value("<command-name>/clear</command-name>"), earlier},
        {"blanks then tag", json::Value(" \t\n\u3000<system-reminder>"), earlier},
        {"not text", json::Value(5), earlier},
        {"2001 characters", json::Value(long_prompt), std::string(2000, 'p') + "…"},
        {"2000 characters", json::Value(std::string(2000, 'p')), std::string(2000, 'p')},
        {"empty", json::Value(""), ""},
        {"leading blanks kept", json::Value("  fix it  "), "  fix it  "},
        {"tag later", json::Value("compare a<b"), "compare a<b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round first puts the known prompt back and runs a tool and a stop. The session is
        // then idle, so the working state checked below can only come from the event under test.
        json::Value first = hook("hooks/user-prompt-submit");
        set(first, "prompt", earlier);
        hub_.handle_event(first);
        hub_.handle_event(hook("hooks/pre-tool-use-bash"));
        hub_.handle_event(hook("hooks/stop"));

        json::Value event = hook("hooks/user-prompt-submit");
        set(event, "prompt", c.prompt);
        hub_.handle_event(event);
        const auto session = listed(WEBSHOP);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->last_prompt, c.expected);
        EXPECT_EQ(session->activity, std::nullopt);
        EXPECT_EQ(session->state, SessionState::working);
    }
    // The reply of the last stop is still there after the new prompt: a prompt clears the activity
    // but not the reply.
    EXPECT_EQ(listed(WEBSHOP)->last_reply,
              "I added test/cart.test.ts covering a 10% discount. All 42 tests pass and the "
              "linter is clean.");
}

// In this table no tool_input means that of the fixture, and an empty text means the member is
// removed. A tool name that is missing or not text counts as empty, which leaves nothing before
// the colon and makes the detail the whole input as JSON.
TEST_F(HookEventsTest, ActivityIsTheToolAndTheFirstLineOfItsDetail) {
    struct Case {
        const char* name;
        std::optional<json::Value> tool_name;
        std::optional<std::string> tool_input;
        std::string expected;
    };
    // The first line ends before the line feed, and a carriage return before it is dropped as
    // well. The limit of 120 covers the tool name too: "Read: " takes 6 characters, so 114 of the
    // 200 letters remain before the mark.
    const Case cases[] = {
        {"fixture with two lines", json::Value("Bash"), std::nullopt,
         "Bash: npm test -- --run cart"},
        {"carriage return", json::Value("Bash"), R"({"command":"make\r\nmake install"})",
         "Bash: make"},
        {"no tool name", std::nullopt, R"({"command":"ls"})", R"(: {"command":"ls"})"},
        {"tool name not text", json::Value(true), R"({"file_path":"/x"})",
         R"(: {"file_path":"/x"})"},
        {"no tool input", json::Value("Bash"), "", "Bash: "},
        {"empty first line", json::Value("Bash"), R"({"command":"\nls"})", "Bash: "},
        {"cut to 120", json::Value("Read"), R"({"file_path":")" + std::string(200, 'f') + "\"}",
         "Read: " + std::string(114, 'f') + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value event = hook("hooks/pre-tool-use-bash");
        if (c.tool_name) {
            set(event, "tool_name", *c.tool_name);
        } else {
            hook_fixtures::remove(event, "tool_name");
        }
        // The empty text must be handled before the branch that parses, because it is not a JSON
        // document.
        if (c.tool_input && c.tool_input->empty()) {
            hook_fixtures::remove(event, "tool_input");
        } else if (c.tool_input) {
            set(event, "tool_input", parse(*c.tool_input));
        }
        hub_.handle_event(event);
        EXPECT_EQ(listed(WEBSHOP)->activity, c.expected);
    }
}

// The first stop brings a reply and the second has none. The second must still make the session
// idle and clear the activity set by the tool call between them.
TEST_F(HookEventsTest, StopWithoutAReplyKeepsTheLastOne) {
    hub_.handle_event(hook("hooks/stop"));
    hub_.handle_event(hook("hooks/pre-tool-use-bash"));
    json::Value stop = hook("hooks/stop");
    hook_fixtures::remove(stop, "last_assistant_message");
    hub_.handle_event(stop);
    const auto session = listed(WEBSHOP);
    EXPECT_EQ(session->state, SessionState::idle);
    EXPECT_EQ(session->activity, std::nullopt);
    EXPECT_TRUE(session->last_reply.has_value());
}

TEST_F(HookEventsTest, StateTimeChangesOnlyWithTheState) {
    hub_.handle_event(hook("hooks/user-prompt-submit"));
    const auto since = listed(WEBSHOP)->state_since_ms;
    {
        // A time of 7 ms is one the clock can't give, so it shows whether the next event writes
        // the field. There is only one session, so the first entry is the right one.
        auto state = claude::AgentHubTestAccess::lock(hub_);
        state->sessions.begin()->second.info.state_since_ms = 7;
    }
    hub_.handle_event(hook("hooks/pre-tool-use-bash"));  // working again: the time stays
    EXPECT_EQ(listed(WEBSHOP)->state_since_ms, 7u);
    hub_.handle_event(hook("hooks/stop"));
    // The stop changes the state and so must replace the 7. The new time may equal the first one
    // when both fall in the same millisecond, hence no strict comparison.
    EXPECT_GE(listed(WEBSHOP)->state_since_ms, since);
}

// The name is the last real part of the path: trailing slashes, doubled slashes and a single dot
// are skipped, so /home/dev/src/./ gives src. A path that ends in two dots or has no part left
// gives the fixed name, as does a cwd that is empty, missing or not text. Without a session file
// the title and the project are the same.
TEST_F(HookEventsTest, SessionsAreNamedAfterTheirFolder) {
    struct Case {
        std::optional<json::Value> cwd;
        std::string name;
    };
    const Case cases[] = {
        {json::Value("/home/dev/src/webshop"), "webshop"},
        {json::Value("/home/dev/src/webshop/"), "webshop"},
        {json::Value("/home/dev/src/./"), "src"},
        {json::Value("relative//dir"), "dir"},
        {json::Value("/home/dev/.."), "Claude Code"},
        {json::Value("/"), "Claude Code"},
        {json::Value(""), "Claude Code"},
        {json::Value(42), "Claude Code"},
        {std::nullopt, "Claude Code"},
        {json::Value("/home/dév/projét"), "projét"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new id for each case makes a new session, so no name can be left over from the case
        // before.
        const std::string id = "s" + std::to_string(n++);
        SCOPED_TRACE(id);
        json::Value event = hook("hooks/session-start");
        set(event, "session_id", id);
        if (c.cwd) {
            set(event, "cwd", *c.cwd);
        } else {
            hook_fixtures::remove(event, "cwd");
        }
        hub_.handle_event(event);
        EXPECT_EQ(listed(id)->title, c.name);
        EXPECT_EQ(listed(id)->project, c.name);
    }
}

// A prompt, a tool call, a stop or the end of the session shows that the request is no longer
// waiting, so it is closed for the phones as well. A start, a notification or the stop of a
// subagent says nothing about it. Only requests of the event's own session may end.
TEST_F(HookEventsTest, EventsThatShowProgressEndTheSessionsRequests) {
    struct Case {
        const char* fixture;
        bool ends;
    };
    const Case cases[] = {
        {"hooks/session-start", false},
        {"hooks/user-prompt-submit", true},
        {"hooks/user-prompt-submit-injected", true},
        {"hooks/pre-tool-use-bash", true},
        {"hooks/post-tool-use-write", true},
        {"hooks/stop", true},
        {"hooks/session-end", true},
        {"hooks/notification-permission-prompt", false},
        {"hooks/subagent-stop", false},
    };
    // Subscribed once for all cases, so each round has to leave the channel empty for the next.
    auto events = hub_.subscribe_events();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        auto mine = open("mine", WEBSHOP, hook("hooks/permission-request-edit"));
        auto other = open("other", "another-session", hook("hooks/permission-request-edit"));
        hub_.handle_event(hook(c.fixture));

        std::vector<std::string> still_open;
        for (const auto& r : hub_.open_requests())
            still_open.push_back(r.id);
        // Sorted because the check is about which requests are open and not about the order in
        // which the hub gives them.
        std::sort(still_open.begin(), still_open.end());
        if (c.ends) {
            EXPECT_EQ(still_open, std::vector<std::string>{"other"});
            const HubEvent ended{
                HubEvent::ApprovalResolved{"mine", proto::ApprovalOutcome::answered_elsewhere}};
            EXPECT_EQ(drain(events), std::vector<HubEvent>{ended});
            // The waiting side must be released with a default HookReply, so the receiver has to
            // hold a value and not merely be closed.
            auto received = mine.try_receive();
            ASSERT_TRUE(received.has_value());
            EXPECT_EQ(std::get<HookReply>(*received), HookReply{});
        } else {
            EXPECT_EQ(still_open, (std::vector<std::string>{"mine", "other"}));
            EXPECT_TRUE(drain(events).empty());
        }
        // Both ids are used again in the next round, so what is still open is ended here. In the
        // cases that end it, "mine" is already gone, and finishing it again must do no harm. The
        // drain then drops the events this caused.
        hub_.finish("mine", std::nullopt, proto::ApprovalOutcome::expired);
        hub_.finish("other", std::nullopt, proto::ApprovalOutcome::expired);
        drain(events);
    }
}

// The state and the request are separate: the start event sets the waiting session to idle, yet
// its request stays open and can still be answered.
TEST_F(HookEventsTest, SessionStartLeavesAWaitingSessionsRequestOpen) {
    hub_.handle_event(hook("hooks/user-prompt-submit"));
    auto rx = open("r", WEBSHOP, hook("hooks/permission-request-bash"));
    {
        // open() records only the request, so the waiting state is set by hand. The one session is
        // the one made by the prompt above.
        auto state = claude::AgentHubTestAccess::lock(hub_);
        claude::hub::set_state(state->sessions.begin()->second.info, SessionState::waiting_approval,
                               1);
    }
    hub_.handle_event(hook("hooks/session-start"));
    EXPECT_EQ(hub_.open_requests().size(), 1u);
    EXPECT_EQ(listed(WEBSHOP)->state, SessionState::idle);
}

// The hub has a request but no session for this id. The end event must not stop at the missing
// session: it ends the request, sends its one event and publishes a list, here an empty one.
TEST_F(HookEventsTest, SessionEndOfAnUnknownSessionStillEndsItsRequests) {
    auto events = hub_.subscribe_events();
    auto rx = open("r", WEBSHOP, hook("hooks/permission-request-bash"));
    hub_.handle_event(hook("hooks/session-end"));
    EXPECT_TRUE(hub_.open_requests().empty());
    EXPECT_EQ(drain(events).size(), 1u);
    const auto list = next_list(lists_);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->sessions.empty());
}

// Waiting sessions come first, then working, then idle, and within a state the one that changed
// last. C leads with time 2 although D has 9, since the state counts before the time. D with 9
// comes before B with 1, and the tie of A and E at 5 comes out as A, E.
TEST_F(HookEventsTest, ListIsSortedByStateThenLatestChange) {
    {
        auto state = claude::AgentHubTestAccess::lock(hub_);
        const std::pair<const char*, std::pair<SessionState, std::uint64_t>> sessions[] = {
            {"A", {SessionState::idle, 5}},
            {"B", {SessionState::working, 1}},
            {"C", {SessionState::waiting_approval, 2}},
            {"D", {SessionState::working, 9}},
            {"E", {SessionState::idle, 5}},
        };
        for (const auto& [id, s] : sessions) {
            claude::hub::Session session;
            session.info.id = id;
            session.info.state = s.first;
            session.info.state_since_ms = s.second;
            // The times in the table are long past, but they are those of the state. The time of
            // the last update is set to now, or the refresh would forget the sessions as quiet
            // before it could sort them.
            session.updated_ms = claude::hub::now_ms();
            state->sessions.emplace(id, session);
        }
    }
    hub_.refresh();
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"C", "D", "B", "A", "E"}));
}

// Every phone is sent the published frame as it is: it must be the list's `sessions` message,
// byte for byte, as each phone's session would have encoded it, from the hub's first list on.
TEST_F(HookEventsTest, ThePublishedFrameIsTheSessionsMessageOfTheList) {
    // Encodes the list independently as a whole message, to have something to hold the hub's
    // ready-made frame against.
    const auto framed = [](const proto::SessionList& list) {
        return proto::EncodedFrame::of(proto::AgentMessage(proto::AgentMessage::Sessions{list}))
            ->bytes();
    };
    // Nothing has been sent to the hub yet, so this is the value the channel starts with. It must
    // already carry a valid frame for an empty list.
    const auto first = lists_.borrow_and_update();
    EXPECT_TRUE(first->list.sessions.empty());
    EXPECT_EQ(first->frame.bytes(), framed(first->list));

    // Three events fill in more of the session, so the comparison also covers optional members
    // such as the activity and not just an almost empty entry.
    hub_.handle_event(hook("hooks/session-start"));
    hub_.handle_event(hook("hooks/user-prompt-submit"));
    hub_.handle_event(hook("hooks/pre-tool-use-bash"));
    const auto published = lists_.borrow_and_update();
    ASSERT_EQ(published->list.sessions.size(), 1u);
    EXPECT_TRUE(published->list.sessions[0].activity.has_value());
    EXPECT_EQ(published->frame.bytes(), framed(published->list));
}

TEST_F(HookEventsTest, EveryPublicationIsSentEvenWithoutChange) {
    // Nothing changes between the two refreshes, yet the second must publish again: the hub does
    // not compare a list with the one before it.
    hub_.refresh();
    ASSERT_TRUE(next_list(lists_).has_value());
    hub_.refresh();
    EXPECT_TRUE(next_list(lists_).has_value());
}

TEST_F(HookEventsTest, QuietSessionsWithoutFileOrRequestAreForgottenAfterHalfAnHour) {
    struct Case {
        const char* name;
        std::int64_t idle_ms;  // negative: updated in the future
        bool request;
        bool kept;
    };
    // An open request keeps a session however long it has been quiet. The limit itself already
    // counts as too long, so a session exactly that old is dropped. The case below it stays a full
    // minute short, so that a slow run can't carry it over.
    const std::int64_t forget = AgentHub::SESSION_FORGET_MS;
    const Case cases[] = {
        {"a minute short", forget - 60'000, false, true},
        {"exactly", forget, false, false},
        {"long ago", 10 * forget, false, false},
        {"with an open request", 10 * forget, true, true},
        {"in the future", -forget, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start event brings back a session that the round before has forgotten; set_updated
        // needs it to be tracked.
        hub_.handle_event(hook("hooks/session-start"));
        auto rx = c.request
                      ? std::optional(open("r", WEBSHOP, hook("hooks/permission-request-bash")))
                      : std::nullopt;
        // The clock only moves on before the publication reads it, so "exactly" is at least.
        set_updated(WEBSHOP, static_cast<std::uint64_t>(
                                 static_cast<std::int64_t>(claude::hub::now_ms()) - c.idle_ms));
        hub_.refresh();
        // For the case in the future the update time is now plus the limit. These times are
        // unsigned, so a plain subtraction would wrap to a huge age and drop the session; it must
        // be kept instead.
        EXPECT_EQ(listed(WEBSHOP).has_value(), c.kept);
        // Ends the request of the one case that has one, or it would keep the session in the next
        // round. In the other rounds the id is unknown and the call must change nothing.
        hub_.finish("r", std::nullopt, proto::ApprovalOutcome::expired);
    }
}

// The files are given the pid of the test itself, which is certain to be running. The key file
// next to them has another extension and must not be read as a session.
TEST_F(SessionFilesTest, FilesOfLiveProcessesBringInTheirSessions) {
    dir_.write("48213.json", session_file("sessions/48213.json", own_pid()));
    dir_.write("51007.json", session_file("sessions/51007.json", own_pid()));
    dir_.write("2887.json", session_file("real-2.1.348/sessions/2887.json", own_pid()));
    dir_.write("2887.0000000000000000000000000000000000000000000000000000000000000000.key",
               hook_fixtures::read_text(
                   hook_fixtures::data_dir() /
                   "real-2.1.348/sessions/"
                   "2887.0000000000000000000000000000000000000000000000000000000000000000.key"));
    // Both must be ignored whatever their process.
    dir_.write("duplicate-member.json", hook_fixtures::read_text(hook_fixtures::data_dir() /
                                                                 "sessions/duplicate-member.json"));
    dir_.write("negative-pid.json",
               hook_fixtures::read_text(hook_fixtures::data_dir() / "sessions/negative-pid.json"));

    // Taken before the refresh to show that the state time is the moment the hub took the session
    // in, while the start time checked below comes from the file.
    const std::uint64_t before = claude::hub::now_ms();
    hub_.refresh();
    const auto list = next_list(lists_);
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> ids;
    for (const auto& s : list->sessions)
        ids.push_back(s.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"0b9e4f21-7c3a-4d58-8e16-5a2f9c7b3d40",
                                             "7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11",
                                             "91c88839-610f-4340-820d-5363bef3f300"}));

    const auto webshop = listed(WEBSHOP);
    EXPECT_EQ(webshop->title, "cart discount tests");
    EXPECT_EQ(webshop->project, "webshop");
    EXPECT_EQ(webshop->state, SessionState::working);
    EXPECT_EQ(webshop->started_at_ms, 1765870000000u);
    EXPECT_GE(webshop->state_since_ms, before);
    EXPECT_EQ(webshop->last_prompt, std::nullopt);
    EXPECT_EQ(webshop->approvals_granted, 0u);

    const auto infra = listed("0b9e4f21-7c3a-4d58-8e16-5a2f9c7b3d40");
    EXPECT_EQ(infra->title, "infra");
    EXPECT_EQ(infra->state, SessionState::idle);
    EXPECT_EQ(listed("91c88839-610f-4340-820d-5363bef3f300")->title, "proj-7f");
}

// A file counts as a whole or not at all: one bad member drops it, while the usable files beside
// it are still read. The unusable ones would mostly name a live process, so it is their form that
// keeps them out.
TEST_F(SessionFilesTest, UnusableFilesAreSkippedOneByOne) {
    // The extra text is added after the regular members. The pid-text case therefore has its pid
    // twice, the second time as text.
    const auto content = [](const std::string& id, const std::string& extra = "") {
        return R"({"pid":)" + std::to_string(own_pid()) + R"(,"sessionId":")" + id +
               R"(","cwd":"/w/)" + id + "\"" + extra + "}";
    };
    // Padding after the object keeps it valid JSON of an exact size.
    const auto sized = [&](const std::string& id, std::size_t size) {
        // The text is shorter than the sizes asked for, so resize only adds blanks. 65,536 bytes
        // is the largest size still read, and one byte more is refused.
        std::string text = content(id);
        text.resize(size, ' ');
        return text;
    };
    struct Case {
        const char* file;
        std::string content;
        bool used;
    };
    // The pid must be an integer that fits 32 bits: 4294967296 is one too many, and 1.0 is refused
    // for its form. Null stands for absent, which is fine for name, status and startedAt but not
    // for the session id. An unknown member is allowed, but a repeated one is refused even if
    // unknown. The extension must be .json in lower case after a real name: a file called just
    // .json has none.
    const Case cases[] = {
        {"max.json", sized("max", 65'536), true},
        {"over.json", sized("over", 65'537), false},
        {"truncated.json", content("truncated").substr(0, 30), false},
        {"array.json", R"(["array",1,)" + std::to_string(own_pid()) + "]", false},
        {"pid-text.json", content("pid-text", R"(,"pid":"1")"), false},
        {"pid-too-big.json", R"({"pid":4294967296,"sessionId":"pid-too-big"})", false},
        {"pid-float.json", R"({"pid":1.0,"sessionId":"pid-float"})", false},
        {"started-negative.json", content("started-negative", R"(,"startedAt":-1)"), false},
        {"repeated-unknown.json", content("repeated-unknown", R"(,"kind":"a","kind":"b")"), false},
        {"name-number.json", content("name-number", R"(,"name":5)"), false},
        {"no-id.json", R"({"pid":1})", false},
        {"null-id.json", R"({"sessionId":null,"pid":)" + std::to_string(own_pid()) + "}", false},
        {"nulls.json", content("nulls", R"(,"name":null,"status":null,"startedAt":null)"), true},
        {"UPPER.JSON", content("upper"), false},
        {"noext", content("noext"), false},
        {".json", content("dotjson"), false},
        {"trailing.json", content("trailing") + "x", false},
        {"binary.json", std::string("\xff\xfe{}", 4), false},
        {"unknown-members.json", content("unknown-members", R"(,"peerFeatures":[1,{"a":1}])"),
         true},
    };
    for (const Case& c : cases)
        dir_.write(c.file, c.content);
    // A folder is not a session file even when its name ends in .json, and files in folders below
    // are not looked for.
    std::filesystem::create_directory(dir_.path() / "folder.json");
    std::filesystem::create_directory(dir_.path() / "sub");
    dir_.write("sub/nested.json", content("nested"));

    hub_.refresh();
    std::vector<std::string> ids = listed_ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"max", "nulls", "unknown-members"}));
}

// To the POSIX call kill, 0 means the caller's process group, and 4294967295 becomes -1, which
// means all processes it may signal. A liveness check passing these on would find them alive, so
// neither may add a session. A file without a pid can't add one either.
TEST_F(SessionFilesTest, OnlyLiveFilesWithAProcessIdAddSessions) {
    dir_.write("live.json", R"({"sessionId":"live","pid":)" + std::to_string(own_pid()) + "}");
    dir_.write("dead.json", R"({"sessionId":"dead","pid":)" + std::to_string(dead_pid()) + "}");
    dir_.write("zero.json", R"({"sessionId":"zero","pid":0})");
    dir_.write("group.json", R"({"sessionId":"group","pid":4294967295})");
    dir_.write("nopid.json", R"({"sessionId":"nopid"})");
    hub_.refresh();
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"live"});
    EXPECT_TRUE(listed("live").has_value());
    // The file gives no start time, so the moment the hub took the session in is used for both.
    EXPECT_EQ(listed("live")->started_at_ms, listed("live")->state_since_ms);
}

TEST_F(SessionFilesTest, FilesNameTheSessionsThatEventsBroughtIn) {
    struct Case {
        const char* name;
        std::optional<std::string> file_name;
        std::string title;
    };
    // Blanks around the name are trimmed, including the no-break space and the ideographic one. If
    // nothing is left, the name counts as missing and the folder's name is the title. 130 letters
    // are cut to 120 plus the mark.
    const Case cases[] = {
        {"trimmed", "  cart tests \u00a0", "cart tests"},
        {"blank", " \t\u3000 ", "webshop"},
        {"empty", "", "webshop"},
        {"none", std::nullopt, "webshop"},
        {"long", std::string(130, 'n'), std::string(120, 'n') + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A dead process does not stop the file from naming a session that is still tracked.
        json::Value file = parse(session_file("sessions/48213.json", dead_pid()));
        if (c.file_name) {
            set(file, "name", *c.file_name);
        } else {
            hook_fixtures::remove(file, "name");
        }
        dir_.write("48213.json", json::to_string(file));
        // The end event drops the session of the round before. The file names a dead process and
        // so can't bring it back, and the prompt then makes a new session that takes its title
        // from the rewritten file.
        hub_.handle_event(hook("hooks/session-end"));
        hub_.handle_event(hook("hooks/user-prompt-submit"));
        const auto session = listed(WEBSHOP);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->title, c.title);
        EXPECT_EQ(session->project, "webshop");
        EXPECT_EQ(session->started_at_ms, 1765870000000u);
        EXPECT_EQ(session->state, SessionState::working);  // the event's state, not the file's
    }
}

TEST_F(SessionFilesTest, AFileOnlySessionLeavesWithItsProcess) {
    dir_.write("48213.json", session_file("sessions/48213.json", own_pid()));
    hub_.refresh();
    EXPECT_TRUE(listed(WEBSHOP).has_value());

    // Ended by Claude Code, and back at once while its file still names a live process.
    hub_.handle_event(hook("hooks/user-prompt-submit"));
    hub_.handle_event(hook("hooks/session-end"));
    const auto back = listed(WEBSHOP);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->last_prompt, std::nullopt);

    // With a dead process the file no longer holds the session, which goes at the next refresh
    // without waiting for the half hour.
    dir_.write("48213.json", session_file("sessions/48213.json", dead_pid()));
    hub_.refresh();
    EXPECT_FALSE(listed(WEBSHOP).has_value());
}

TEST_F(SessionFilesTest, AFileWithoutProcessIdKeepsATrackedSessionOnlyAsAnyFileDoes) {
    // The same file without its pid. It could not add a session by itself, but here the event has
    // already done so.
    dir_.write("48213.json", session_file("sessions/48213.json", std::nullopt));
    hub_.handle_event(hook("hooks/session-start"));
    // One millisecond after the epoch is far beyond the time after which a quiet session is
    // forgotten, so only the file can keep it now.
    set_updated(WEBSHOP, 1);
    hub_.refresh();
    // Live without a pid: kept though quiet for long.
    EXPECT_TRUE(listed(WEBSHOP).has_value());
    EXPECT_EQ(listed(WEBSHOP)->title, "cart discount tests");
}

// The files are kept between publications, and whatever way a file changes between two hook
// events, the second event's list shows it: rewritten in place within the same moment and at
// the same size, replaced by a rename, written through a link or under another name, removed,
// or the whole folder replaced.
TEST_F(SessionFilesTest, AFileChangedBetweenTwoEventsIsSeenByTheSecond) {
    namespace fs = std::filesystem;
    // Lies beside the sessions folder and not in it, so the hub doesn't list what is written
    // there. Being in the same parent folder, it can also take the sessions folder by a rename.
    // TempDir does not know of it, so the test removes it itself.
    const fs::path outside = dir_.path().string() + "-outside";
    fs::create_directories(outside);
    // The titles title-aaa and title-bbb have the same length, so the file rewritten in place
    // keeps its size and only its content tells the two apart.
    const auto named = [](const std::string& title) {
        json::Value file = parse(session_file("sessions/48213.json", own_pid()));
        set(file, "name", title);
        return json::to_string(file);
    };
    const auto write = [](const fs::path& path, const std::string& text) {
        hook_fixtures::write_text(path, text);
    };
    const fs::path file = dir_.path() / "48213.json";
    const std::string infra = "0b9e4f21-7c3a-4d58-8e16-5a2f9c7b3d40";
    // before sets up the folder for the first event, and change runs between the two events. Both
    // are functions because they must run in their own round and not when the table is built.
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> change;
        std::string title;  // of the webshop session after the change
        bool infra_listed = false;
    };
    // The two link cases change the content without touching the sessions folder: the write goes
    // to the target of a symbolic link, or to a second name of the same file. The temporary file
    // of the rename case ends in .tmp and so is no session file itself. When the folder is
    // replaced, the write makes a new one at the old path.
    const std::vector<Case> cases = {
        {"rewritten in place", [&] { write(file, named("title-aaa")); },
         [&] { write(file, named("title-bbb")); }, "title-bbb"},
        {"replaced by a rename", [&] { write(file, named("title-aaa")); },
         [&] {
             write(dir_.path() / "48213.json.tmp", named("renamed"));
             fs::rename(dir_.path() / "48213.json.tmp", file);
         },
         "renamed"},
        {"written through a link",
         [&] {
             write(outside / "target.json", named("title-aaa"));
             fs::create_symlink(outside / "target.json", file);
         },
         [&] { write(outside / "target.json", named("through-link")); }, "through-link"},
        {"written under another name",
         [&] {
             write(outside / "other-name.json", named("title-aaa"));
             fs::create_hard_link(outside / "other-name.json", file);
         },
         [&] { write(outside / "other-name.json", named("other-name")); }, "other-name"},
        {"a new file", [&] { write(file, named("title-aaa")); },
         [&] { write(dir_.path() / "51007.json", session_file("sessions/51007.json", own_pid())); },
         "title-aaa", true},
        {"removed",
         [&] {
             write(file, named("title-aaa"));
             write(dir_.path() / "51007.json", session_file("sessions/51007.json", own_pid()));
         },
         [&] { fs::remove(dir_.path() / "51007.json"); }, "title-aaa"},
        {"the folder replaced", [&] { write(file, named("title-aaa")); },
         [&] {
             fs::rename(dir_.path(), outside / "old");
             write(file, named("new-folder"));
         },
         "new-folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        // The first event makes the hub read the files, so that it has something kept that could
        // be out of date by the second.
        hub_.handle_event(hook("hooks/user-prompt-submit"));
        ASSERT_TRUE(listed(WEBSHOP).has_value());
        EXPECT_EQ(listed(WEBSHOP)->title, "title-aaa");
        c.change();
        // There is no wait and no refresh after the change: the list of this very event must
        // already show it.
        hub_.handle_event(hook("hooks/user-prompt-submit"));
        ASSERT_TRUE(listed(WEBSHOP).has_value());
        EXPECT_EQ(listed(WEBSHOP)->title, c.title);
        EXPECT_EQ(listed(infra).has_value(), c.infra_listed);

        // The end event alone is not enough, as a file with a live process brings the session
        // back. The files are therefore removed too, and the refresh then drops the sessions they
        // held. The folder must be empty for the next round, since creating a link fails when its
        // name is taken. Removing a symbolic link leaves its target, which goes with the outside
        // folder.
        hub_.handle_event(hook("hooks/session-end"));
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            fs::remove_all(entry.path());
        fs::remove_all(outside);
        fs::create_directories(outside);
        hub_.refresh();
    }
    fs::remove_all(outside);
}

// The folder is followed by its path: made only after the first publication, or replaced with
// the folder above it, its files are read from where the path now leads.
TEST(HookEventsFolderPath, TheFolderThePathNamesNowIsRead) {
    namespace fs = std::filesystem;
    const TempDir home;
    const fs::path claude_dir = home.path() / ".claude";
    const fs::path sessions = claude_dir / "sessions";
    // Neither the sessions folder nor the one above it exists yet, and the hub must accept that.
    AgentHub hub(sessions);
    auto lists = hub.subscribe_sessions();
    // Gives the ids of a list published since the last look. With no new list the result is empty
    // as well, so each call follows a refresh.
    const auto ids = [&] {
        std::vector<std::string> out;
        if (const auto list = next_list(lists)) {
            for (const auto& s : list->sessions)
                out.push_back(s.id);
        }
        return out;
    };
    hub.refresh();
    EXPECT_EQ(ids(), std::vector<std::string>{});

    // Writing the file also makes the two missing folders, so the path now leads somewhere for the
    // first time.
    hook_fixtures::write_text(sessions / "48213.json",
                              session_file("sessions/48213.json", own_pid()));
    hub.refresh();
    EXPECT_EQ(ids(), std::vector<std::string>{WEBSHOP});

    // Only the folder above is renamed. The old sessions folder still exists with its file, so a
    // hub holding on to the folder itself would go on reading it. The new list must have the
    // second session alone, since the first file is no longer under the path.
    fs::rename(claude_dir, home.path() / ".claude-old");
    hook_fixtures::write_text(sessions / "51007.json",
                              session_file("sessions/51007.json", own_pid()));
    hub.refresh();
    EXPECT_EQ(ids(), std::vector<std::string>{"0b9e4f21-7c3a-4d58-8e16-5a2f9c7b3d40"});
}

// A folder that can't be read counts as one without files: the event still creates its session and
// the list is published.
TEST(HookEventsNoFolder, AMissingFolderGivesTheHubsOwnSessions) {
    AgentHub hub(std::filesystem::path("/nonexistent/vesk/.claude/sessions"));
    auto lists = hub.subscribe_sessions();
    hub.handle_event(hook("hooks/session-start"));
    const auto list = next_list(lists);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->sessions.size(), 1u);
    EXPECT_EQ(list->sessions[0].id, WEBSHOP);
}

}  // namespace
