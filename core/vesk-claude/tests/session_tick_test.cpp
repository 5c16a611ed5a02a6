// The session tick reads Claude Code's session files only while a phone listens; the phone that
// ends its rest is sent a list read as it connected.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <vesk/agent/claude/hub.hpp>

#include "hook_fixtures.hpp"

namespace {

namespace asio = boost::asio;
namespace claude = vesk::agent::claude;
using namespace std::chrono_literals;
using claude::AgentHub;
using hook_fixtures::dead_pid;
using hook_fixtures::own_pid;
using hook_fixtures::session_file;
using Ids = std::vector<std::string>;

// The sessions of the fixture files sessions/48213.json and sessions/51007.json.
constexpr const char* WEBSHOP = "7d3c8a52-5b1e-4f0e-9a61-2f4b7c9d0e11";
constexpr const char* INFRA = "0b9e4f21-7c3a-4d58-8e16-5a2f9c7b3d40";

class SessionTickTest : public ::testing::Test {
  protected:
    void start_tick(std::chrono::steady_clock::duration interval) {
        asio::co_spawn(io_, AgentHub::tick_sessions(hub_, interval),
                       asio::bind_cancellation_slot(stop_.slot(), asio::detached));
        io_.restart();
        io_.poll();
    }

    // The ids of the list published since the last look; none when nothing was.
    std::optional<Ids> published() {
        const auto list = hook_fixtures::next_list(lists_);
        if (!list)
            return std::nullopt;
        Ids ids;
        for (const auto& s : list->sessions)
            ids.push_back(s.id);
        return ids;
    }

    // A hundred turns of a tick of 1 ms, were it running.
    void run_a_while() {
        io_.restart();
        io_.run_for(100ms);
    }

    hook_fixtures::TempDir dir_;  // the sessions folder
    std::shared_ptr<AgentHub> hub_ = std::make_shared<AgentHub>(dir_.path());
    // Outlives the context, which destroys the tick's frame with the slot in it.
    asio::cancellation_signal stop_;
    asio::io_context io_;
    vesk::runtime::WatchReceiver<claude::PublishedSessions> lists_ = hub_->subscribe_sessions();
};

TEST_F(SessionTickTest, ReadsNoFileWhileNoPhoneIsConnected) {
    start_tick(1ms);
    dir_.write("48213.json", session_file("sessions/48213.json", own_pid()));
    run_a_while();
    EXPECT_EQ(published(), std::nullopt);
    EXPECT_FALSE(hub_->has_session(WEBSHOP));

    // Hook events publish as ever, and the tick rests on.
    hub_->handle_event(hook_fixtures::hook("hooks/session-start"));
    EXPECT_EQ(published(), Ids{WEBSHOP});
    run_a_while();
    EXPECT_EQ(published(), std::nullopt);
}

// The tick is never due here: whatever is published comes from a phone connecting, and is there
// before phone_connected returns, so before the phone's session can be sent any list.
TEST_F(SessionTickTest, ThePhoneEndingTheRestPublishesTheSessionsOfItsConnect) {
    start_tick(1h);
    dir_.write("48213.json", session_file("sessions/48213.json", own_pid()));
    hub_->phone_connected();
    EXPECT_EQ(published(), Ids{WEBSHOP});
    hub_->phone_disconnected();

    // While nobody listened, one session ended and another began; the tick's timer still runs.
    dir_.write("48213.json", session_file("sessions/48213.json", dead_pid()));
    dir_.write("51007.json", session_file("sessions/51007.json", own_pid()));
    hub_->phone_connected();
    EXPECT_EQ(published(), Ids{INFRA});

    // A second phone finds the list fresh; nor does the woken tick read it again.
    hub_->phone_connected();
    io_.poll();
    EXPECT_EQ(published(), std::nullopt);
}

TEST_F(SessionTickTest, RefreshesWhileAPhoneIsConnectedAndRestsOnceTheLastHasLeft) {
    start_tick(1ms);
    hub_->phone_connected();
    hub_->phone_connected();
    const auto tick_shows = [&](const Ids& ids) {
        bool shown = false;
        hook_fixtures::run_until(io_, [&] { return shown = published() == ids; });
        return shown;
    };
    // No hook event: only the tick can show these.
    dir_.write("48213.json", session_file("sessions/48213.json", own_pid()));
    EXPECT_TRUE(tick_shows(Ids{WEBSHOP}));
    hub_->phone_disconnected();
    dir_.write("48213.json", session_file("sessions/48213.json", dead_pid()));
    EXPECT_TRUE(tick_shows(Ids{}));

    hub_->phone_disconnected();
    (void)published();
    run_a_while();
    EXPECT_EQ(published(), std::nullopt);

    // Once the tick has ended, nobody refreshes in its place.
    stop_.emit(asio::cancellation_type::terminal);
    io_.restart();
    io_.poll();
    hub_->phone_connected();
    EXPECT_EQ(published(), std::nullopt);
}

}  // namespace
