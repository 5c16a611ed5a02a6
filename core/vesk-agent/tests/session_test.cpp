#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <vesk/agent/metrics.hpp>
#include <vesk/agent/sampler.hpp>
#include <vesk/runtime/abort_on_drop.hpp>

#include "hook_fixtures.hpp"
#include "hub_test_access.hpp"
#include "tests/support.hpp"

namespace vesk::agent::test {
namespace {

using proto::AgentMessage;
using proto::ClientMessage;

// The most a TCP socket may hold unsent: the largest of net.ipv4.tcp_wmem, Linux's 4 MiB if unread.
std::size_t send_buffer_limit() {
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0;
    std::size_t initial = 0;
    std::size_t most = 4 << 20;
    limits >> least >> initial >> most;
    return most;
}

class SessionTest : public AgentFixture {
  protected:
    client::Established connect() {
        auto phone = connect_phone(phone_options());
        EXPECT_TRUE(phone) << (phone ? "" : phone.error().message());
        return std::move(*phone);
    }

    // Opens a request on the hub the way a permission hook does.
    runtime::OneShotReceiver<claude::HookReply> open_request(const std::string& id) {
        auto [tx, rx] = runtime::oneshot<claude::HookReply>();
        proto::ApprovalRequest request{id, "s1", "Bash", "Run", "ls", 1, {}};
        auto state = claude::AgentHubTestAccess::lock(*hub_);
        state->pending.emplace(id, claude::Pending{request, std::nullopt, std::move(tx)});
        return std::move(rx);
    }

    // A paired phone's state on arrival beyond the sessions and the media: two tiles, an open
    // request and this phone's active mirror.
    runtime::OneShotReceiver<claude::HookReply> prepare_arrival() {
        pair_phone();
        extras_->update("uptime", proto::json::Value(proto::json::Object{{"seconds", 5}}));
        extras_->update("disks", proto::json::Value(proto::json::Object{}));
        extras_->set_mirror(phone_identity_.spki, true, 2);
        return open_request("r1");
    }

    static constexpr int STALLING_BUFFER = 65'536;

    // Three times what the sockets hold (with the phone's receive buffer at STALLING_BUFFER), one
    // large session list after another: the session ends up blocked in a write to a phone that
    // does not read, and, once the phone reads on, has only the latest list left to send. No more
    // than that: each list is encoded in full, which is slow under the sanitizers.
    void publish_past_the_buffers() {
        constexpr std::size_t size = 200'000;
        {
            auto state = claude::AgentHubTestAccess::lock(*hub_);
            proto::AgentSession big;
            big.id = "big";
            big.last_reply = std::string(size, 'x');
            state->sessions["big"] = claude::hub::Session{big, std::nullopt, claude::hub::now_ms()};
        }
        const std::size_t publications = 3 * (send_buffer_limit() + STALLING_BUFFER) / size;
        for (std::size_t k = 0; k < publications; ++k) {
            hub_->refresh();
            std::this_thread::sleep_for(1ms);
        }
    }
};

TEST_F(SessionTest, StartsWithTheCurrentStateInOrder) {
    auto pending = prepare_arrival();
    serve();
    auto phone = connect();
    std::vector<std::string> types;
    for (int i = 0; i < 6; ++i) {
        auto m = next(phone.session.reader);
        ASSERT_TRUE(m);
        types.push_back(std::string(proto::encode(*m)).substr(9, 12));
    }
    // No metrics yet; then the sessions, the open request, the media state, the tiles in key order
    // and the active mirror.
    EXPECT_EQ(types,
              (std::vector<std::string>{"sessions\",\"s", "approval_req", "media\",\"play",
                                        "widget\",\"key", "widget\",\"key", "mirror\",\"act"}));
}

// What falls due together leaves in one write: the state a phone is sent on arrival comes in one
// record after the welcome's, frame after frame in the same order as when each had a write of its
// own.
TEST_F(SessionTest, MessagesDueTogetherLeaveInOneWrite) {
    auto pending = prepare_arrival();
    serve();
    RawPhone phone(runtime_, port_, phone_identity_, agent_identity_.spki);
    ASSERT_TRUE(phone.write(hello()));
    auto welcome = phone.read_record();
    ASSERT_TRUE(welcome) << welcome.error();
    ASSERT_EQ(welcome->size(), 1u);
    EXPECT_TRUE(welcome->front().starts_with(R"({"type":"welcome")")) << welcome->front();

    auto state = phone.read_record();
    ASSERT_TRUE(state) << state.error();
    std::vector<std::string> types;
    for (const std::string& frame : *state)
        types.push_back(frame.substr(9, 12));
    EXPECT_EQ(types,
              (std::vector<std::string>{"sessions\",\"s", "approval_req", "media\",\"play",
                                        "widget\",\"key", "widget\",\"key", "mirror\",\"act"}));
}

TEST_F(SessionTest, PassesLiveChangesToThePhone) {
    pair_phone();
    serve();
    auto phone = connect();
    auto& reader = phone.session.reader;

    metrics_.send(proto::SystemMetrics{42.5f, {40, 45}, 1, 2});
    auto metrics = next_of<AgentMessage::Metrics>(reader);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->cpu_percent, 42.5f);

    auto request = open_request("r2");
    hub_->finish("r2", std::nullopt, proto::ApprovalOutcome::expired);
    auto resolved = next_of<AgentMessage::ApprovalResolved>(reader);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->id, "r2");

    extras_->update("network", proto::json::Value(proto::json::Object{{"down_bps", 1}}));
    auto widget = next_of<AgentMessage::Widget>(reader);
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->key, "network");

    // A layout for another phone never arrives; one for this phone does.
    extras_->send_layout("someone else", "[1]");
    extras_->send_layout(phone_identity_.spki, "[2]");
    auto layout = next_of<AgentMessage::LayoutSet>(reader);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->layout_json, "[2]");
}

TEST_F(SessionTest, SendsEachArtworkOnceBeforeTheMediaThatNamesIt) {
    pair_phone();
    serve();
    auto phone = connect();
    auto& reader = phone.session.reader;
    ASSERT_TRUE(next_of<AgentMessage::Media>(reader));  // the initial state

    proto::MediaState state;
    state.title = "Song";
    state.artwork_id = "art1";
    media_->update(state, std::vector<std::uint8_t>{1, 2, 3});
    auto first = next(reader);
    ASSERT_TRUE(first && first->is<AgentMessage::MediaArtwork>());
    EXPECT_EQ(first->get_if<AgentMessage::MediaArtwork>()->jpeg_base64, "AQID");
    ASSERT_TRUE(next_of<AgentMessage::Media>(reader));

    state.title = "Same art, new title";
    media_->update(state, std::nullopt);
    auto second = next(reader);
    ASSERT_TRUE(second && second->is<AgentMessage::Media>());
}

TEST_F(SessionTest, PhoneRequestsReachTheHubs) {
    pair_phone();
    extras_->set_allowed_actions({"display.sleep"});
    serve();
    auto phone = connect();
    auto& writer = phone.session.writer;

    auto request = open_request("r3");
    ASSERT_TRUE(runtime_.block_on(writer.decide("r3", proto::Decision::allow)));
    EXPECT_TRUE(eventually([&] { return request.try_receive().has_value(); }));

    send(writer, ClientMessage::MediaCommand{{proto::MediaCommand::Next{}}});
    send(writer, ClientMessage::Action{"display.sleep", std::nullopt});
    send(writer, ClientMessage::Action{"rm -rf", std::nullopt});  // not allowed: dropped
    send(writer, ClientMessage::Unknown{});                       // ignored
    send(writer, ClientMessage::LayoutState{"[]"});
    EXPECT_TRUE(eventually([&] { return extras_platform_->log().size() == 2; }));
    EXPECT_EQ(extras_platform_->log(),
              (std::vector<std::string>{"perform display.sleep",
                                        "layout " + phone_identity_.spki.substr(0, 4) + " []"}));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(media_platform_->mutex);
        return media_platform_->commands.size() == 1;
    }));
}

TEST_F(SessionTest, AnswersHistoryAndPrompts) {
    pair_phone();
    serve();
    auto phone = connect();
    auto& reader = phone.session.reader;
    auto& writer = phone.session.writer;

    send(writer, ClientMessage::HistoryRequest{"../not-an-id"});
    auto history = next_of<AgentMessage::History>(reader);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->session_id, "../not-an-id");
    EXPECT_TRUE(history->items.empty());

    send(writer, ClientMessage::SendPrompt{"unknown", "hello"});
    auto refused = next_of<AgentMessage::PromptResult>(reader);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->reason, "This session is no longer open.");

    {
        auto state = claude::AgentHubTestAccess::lock(*hub_);
        proto::AgentSession s;
        s.id = "s1";
        state->sessions["s1"] = claude::hub::Session{s, std::nullopt, 1};
    }
    send(writer, ClientMessage::SendPrompt{"s1", "!ls"});
    auto shell = next_of<AgentMessage::PromptResult>(reader);
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->reason, PROMPT_SHELL_COMMAND);

    send(writer, ClientMessage::SendPrompt{"s1", "  go on\n"});
    auto typed = next_of<AgentMessage::PromptResult>(reader);
    ASSERT_TRUE(typed);
    EXPECT_TRUE(typed->ok);
    EXPECT_FALSE(typed->reason);
    EXPECT_EQ(extras_platform_->log().back(), "prompt s1 go on");

    {
        auto state = claude::AgentHubTestAccess::lock(*hub_);
        state->sessions["s1"].info.state = proto::SessionState::waiting_approval;
    }
    send(writer, ClientMessage::SendPrompt{"s1", "more"});
    auto waiting = next_of<AgentMessage::PromptResult>(reader);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->reason, "This session is waiting for you; answer its request first.");
}

// The app may type a prompt on its main thread, which may be the very thread that stops the
// agent: stopping must not wait for the prompt, or neither would ever end.
TEST_F(SessionTest, StoppingDoesNotWaitForAPromptBeingTyped) {
    std::mutex mutex;
    std::condition_variable changed;
    bool typing = false;
    bool main_thread_free = false;
    extras_platform_->while_typing = [&] {
        std::unique_lock lock(mutex);
        typing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return main_thread_free; });
    };
    {
        auto state = claude::AgentHubTestAccess::lock(*hub_);
        proto::AgentSession s;
        s.id = "s1";
        state->sessions["s1"] = claude::hub::Session{s, std::nullopt, 1};
    }
    pair_phone();
    serve();
    auto phone = connect();
    send(phone.session.writer, ClientMessage::SendPrompt{"s1", "go on"});
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return typing; });
    }

    server_->stop();
    {
        std::lock_guard lock(mutex);
        main_thread_free = true;
        changed.notify_all();
    }
    ASSERT_TRUE(events_->wait_for(2));
    EXPECT_EQ(extras_platform_->log(), std::vector<std::string>{"prompt s1 go on"});
}

TEST_F(SessionTest, RemovedPhoneIsToldAndCutOff) {
    pair_phone();
    serve();
    auto phone = connect();
    ASSERT_TRUE(events_->wait_for(1));
    trust_->remove_paired(phone_identity_.spki);
    auto error = next_of<AgentMessage::Error>(phone.session.reader);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, proto::ErrorCode::not_paired);
    EXPECT_EQ(error->message, "device was removed on the Mac");
    EXPECT_FALSE(next(phone.session.reader));
    ASSERT_TRUE(diag_.wait_for_ended(1));
    EXPECT_EQ(diag_.ended()[0], "refused: device revoked");
    ASSERT_TRUE(events_->wait_for(2));
    EXPECT_EQ(events_->log()[1], "disconnected " + phone_identity_.spki);
    EXPECT_EQ(hub_->phones(), 0u);
}

// A phone that reads up to an approval request, stops reading while the agent writes to it, and
// approves around the moment it is removed on the computer.
TEST_F(SessionTest, AStalledPhoneIsCutOffWhenRemovedAndItsApprovalNeverCounts) {
    struct Case {
        const char* name;
        bool allow_before_removal;
        bool reads_on;  // right after the removal, so that the agent's write completes
    };
    const Case cases[] = {
        {"allow waiting in the queue", true, false},
        {"allow after the removal", false, false},
        {"allow waiting in the queue, then the phone reads on", true, true},
    };
    ServeLimits limits;
    limits.write_timeout = 60s;  // so that only the removal can end the session
    serve(limits);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        pair_phone();
        const std::string id = "r" + std::to_string(i);
        auto request = open_request(id);
        RawPhone phone(runtime_, port_, phone_identity_, agent_identity_.spki, STALLING_BUFFER);
        ASSERT_TRUE(phone.write(hello()));
        for (;;) {
            auto m = phone.read();
            ASSERT_TRUE(m) << m.error();
            if (m->is<AgentMessage::ApprovalRequested>())
                break;
        }
        publish_past_the_buffers();
        const ClientMessage allow = ClientMessage::ApprovalDecision{id, proto::Decision::allow, {}};
        if (c.allow_before_removal) {
            ASSERT_TRUE(phone.write(allow));
            std::this_thread::sleep_for(100ms);
        }
        trust_->remove_paired(phone_identity_.spki);
        if (!c.allow_before_removal)
            phone.write(allow);
        while (c.reads_on && phone.read()) {
        }

        ASSERT_TRUE(diag_.wait_for_ended(i + 1));
        EXPECT_EQ(diag_.ended()[i], "refused: device revoked");
        ASSERT_TRUE(events_->wait_for(2 * (i + 1)));
        EXPECT_EQ(events_->log()[2 * i + 1], "disconnected " + phone_identity_.spki);
        // With the last phone gone, the request expires: the hook gets no decision.
        std::optional<runtime::OneShotReceiver<claude::HookReply>::Received> reply;
        ASSERT_TRUE(eventually([&] { return (reply = request.try_receive()).has_value(); }));
        const auto* answer = std::get_if<claude::HookReply>(&*reply);
        ASSERT_NE(answer, nullptr);
        EXPECT_FALSE(answer->has_value());
    }
}

TEST_F(SessionTest, APhoneThatStopsReadingLosesItsSessionAtTheWriteLimit) {
    ServeLimits limits;
    limits.write_timeout = 300ms;
    pair_phone();
    serve(limits);
    RawPhone phone(runtime_, port_, phone_identity_, agent_identity_.spki, STALLING_BUFFER);
    ASSERT_TRUE(phone.write(hello()));
    publish_past_the_buffers();
    ASSERT_TRUE(diag_.wait_for_ended(1));
    EXPECT_EQ(diag_.ended()[0], "timed out waiting for the phone to read");
    EXPECT_TRUE(eventually([&] { return hub_->phones() == 0; }));
}

// What the computer publishes can be far larger than a frame; every phone must still get its
// state and keep its session.
TEST_F(SessionTest, OversizedPublicationsLockNoPhoneOut) {
    {
        // 70 sessions with long prompts and replies, 25 of them in CJK.
        const std::uint64_t now = claude::hub::now_ms();
        auto state = claude::AgentHubTestAccess::lock(*hub_);
        for (int i = 0; i < 70; ++i) {
            proto::AgentSession s;
            s.id = "s" + std::to_string(100 + i);
            s.state_since_ms = now - static_cast<std::uint64_t>(i);
            std::string text;
            for (int k = 0; k < 2000; ++k)
                text += i < 25 ? "\xe6\xbc\xa2" : "a";
            s.last_prompt = text + "\xe2\x80\xa6";  // cut at 2,000 characters, as the hub does
            s.last_reply = s.last_prompt;
            state->sessions[s.id] = claude::hub::Session{s, std::nullopt, now};
        }
    }
    hub_->refresh();
    proto::MediaState playing;
    playing.title = std::string(300'000, 't');
    media_->update(playing, std::nullopt);
    extras_->update(std::string(300'000, 'k'), proto::json::Value(1));
    extras_->update("kept", proto::json::Value(2));
    pair_phone();
    serve();

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto phone = connect();
        auto& reader = phone.session.reader;
        auto sessions = next_of<AgentMessage::Sessions>(reader);
        ASSERT_TRUE(sessions);
        ASSERT_GT(sessions->sessions.size(), 0u);
        ASSERT_LT(sessions->sessions.size(), 70u);
        // The list keeps its head, in order: the most recent first.
        for (std::size_t k = 0; k < sessions->sessions.size(); ++k)
            EXPECT_EQ(sessions->sessions[k].id, "s" + std::to_string(100 + k));
        auto media = next_of<AgentMessage::Media>(reader);
        ASSERT_TRUE(media);
        EXPECT_EQ(media->title, std::string(MAX_MEDIA_TEXT_CHARACTERS, 't'));
        auto widget = next_of<AgentMessage::Widget>(reader);
        ASSERT_TRUE(widget);
        EXPECT_EQ(widget->key, "kept");
        metrics_.send(proto::SystemMetrics{1, {}, 1, 2});
        EXPECT_TRUE(next_of<AgentMessage::Metrics>(reader));
    }
    EXPECT_TRUE(diag_.ended().empty());
    const auto events = diag_.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const DiagCapture::Event& e) {
        return e.message == "session list too large for a frame; shortened";
    }));
}

TEST_F(SessionTest, HowASessionEnds) {
    struct Case {
        const char* name;
        std::function<void(RawPhone&)> act;
        std::optional<std::string> reason;  // none: a clean end, no event
    };
    const std::vector<Case> cases = {
        {"a second hello", [](RawPhone& p) { p.write(hello()); }, "refused: unexpected message"},
        {"a pair message", [](RawPhone& p) { p.write(ClientMessage::Pair{"t"}); },
         "refused: unexpected message"},
    };
    pair_phone();
    serve();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        RawPhone phone(runtime_, port_, phone_identity_, agent_identity_.spki);
        ASSERT_TRUE(phone.write(hello()));
        cases[i].act(phone);
        // No error message: the connection just closes after what was already sent.
        for (;;) {
            auto m = phone.read();
            if (!m)
                break;
            EXPECT_FALSE(m->is<AgentMessage::Error>());
        }
        ASSERT_TRUE(diag_.wait_for_ended(i + 1));
        EXPECT_EQ(diag_.ended()[i], *cases[i].reason);
    }
    EXPECT_TRUE(eventually([&] { return hub_->phones() == 0; }));
}

TEST_F(SessionTest, TheHubHearsThePhoneLeaveEvenWhenTheAppFails) {
    pair_phone();
    extras_->set_allowed_actions({"mic.toggle"});
    serve();
    auto phone = connect();
    auto request = open_request("r4");
    ASSERT_TRUE(eventually([&] { return hub_->phones() == 1; }));
    extras_platform_->fail_perform = true;
    send(phone.session.writer, ClientMessage::Action{"mic.toggle", std::nullopt});
    // The failing call ends the session, and with the last phone gone the request expires.
    EXPECT_TRUE(eventually([&] { return hub_->phones() == 0; }));
    EXPECT_TRUE(hub_->open_requests().empty());
}

// The sampling threads rest while no phone is connected, and drop what they measured last; a phone
// that connects after such a pause is sent the metrics and every tile of the sampler thread.
TEST_F(SessionTest, APhoneConnectingAfterAPauseGetsMetricsAndEveryTile) {
    pair_phone();
    auto metrics = spawn_system_sampler(runtime_, 0ms, phones_);
    auto sampler = spawn_extra_sampler(runtime_, extras_, {.interval = 50ms, .phones = phones_});
    serve({}, true, metrics.receiver);
    const std::set<std::string> tiles(std::begin(SAMPLER_TILES), std::end(SAMPLER_TILES));
    const auto stored_tiles = [&] {
        std::set<std::string> keys;
        for (const auto& [key, data] : extras_->snapshot())
            keys.insert(key);
        return keys;
    };

    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        {
            auto phone = connect();
            bool got_metrics = false;
            std::set<std::string> got_tiles;
            for (int i = 0; i < 200 && !(got_metrics && got_tiles == tiles); ++i) {
                auto message = next(phone.session.reader);
                if (!message)
                    break;
                got_metrics = got_metrics || message->is<AgentMessage::Metrics>();
                if (const auto* widget = message->get_if<AgentMessage::Widget>())
                    got_tiles.insert(widget->key);
            }
            EXPECT_TRUE(got_metrics);
            EXPECT_EQ(got_tiles, tiles);
        }
        EXPECT_TRUE(eventually(
            [&] { return !metrics.receiver.borrow()->has_value() && stored_tiles().empty(); }));
    }
}

// The session tick rests while no phone is connected. A phone that connects then is first sent the
// sessions as they are at its connect, also those that began or ended during the rest.
TEST_F(SessionTest, APhoneConnectingAfterAPauseIsFirstSentTheSessionsOfItsConnect) {
    using hook_fixtures::session_file;
    const hook_fixtures::TempDir sessions;
    hub_ = std::make_shared<claude::AgentHub>(sessions.path());
    pair_phone();
    serve();
    // Never due within the test: only connecting phones refresh the list.
    const runtime::AbortOnDrop tick(runtime_.spawn(claude::AgentHub::tick_sessions(hub_, 1h)));
    const auto first_sessions = [&] {
        std::vector<std::string> ids;
        auto phone = connect();
        const auto first = next(phone.session.reader);
        EXPECT_TRUE(first && first->is<AgentMessage::Sessions>());
        if (const auto* list = first ? first->get_if<AgentMessage::Sessions>() : nullptr) {
            for (const auto& s : list->sessions)
                ids.push_back(s.id);
        }
        return ids;
    };

    sessions.write("48213.json", session_file("sessions/48213.json", hook_fixtures::own_pid()));
    EXPECT_EQ(first_sessions(), std::vector<std::string>{"7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11"});
    ASSERT_TRUE(eventually([&] { return hub_->phones() == 0; }));

    sessions.write("48213.json", session_file("sessions/48213.json", hook_fixtures::dead_pid()));
    sessions.write("51007.json", session_file("sessions/51007.json", hook_fixtures::own_pid()));
    EXPECT_EQ(first_sessions(), std::vector<std::string>{"0b9e4f21-7c3a-4d58-8e16-5a2f9c7b3d40"});
}

TEST_F(SessionTest, AnEndedMetricsThreadDoesNotEndTheSession) {
    pair_phone();
    serve();
    auto phone = connect();
    metrics_ =
        runtime::Watch<std::optional<proto::SystemMetrics>>(std::nullopt);  // the old one closes
    extras_->update("k", proto::json::Value(true));
    auto widget = next_of<AgentMessage::Widget>(phone.session.reader);
    ASSERT_TRUE(widget);
    EXPECT_TRUE(diag_.ended().empty());
}

}  // namespace
}  // namespace vesk::agent::test
