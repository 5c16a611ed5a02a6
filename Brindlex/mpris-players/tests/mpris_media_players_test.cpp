// The players' client against mpv with its MPRIS plugin on a private session bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <brindlex/mpris-players/mpris_media_players.hpp>
#include <brindlex/testing/desktop_services.hpp>
#include <brindlex/testing/fixtures.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/testing/pulse_server.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::serveMainQueueUntil;
using ::testing::StartsWith;

const std::string mpv = "org.mpris.MediaPlayer2.mpv";

// Each test gets its own bus, client and running player, which has two songs of a minute and
// already reports the first of them when the test body starts.
class MprisMediaPlayersWithMpv : public testing::PrivateBusFixture {
  protected:
    MprisMediaPlayersWithMpv()
        : PrivateBusFixture("mpris", "the players' client", {testing::mprisPlayerMissing()}) {}

    void SetUp() override {
        PrivateBusFixture::SetUp();
        // A skip inside the base's SetUp leaves that function alone, so without this check the
        // code below would go on to start a player.
        if (IsSkipped()) {
            return;
        }
        // Set before the player starts: D-Bus programs take their session bus from this variable,
        // and the player has to appear on the private bus that the client watches.
        busVariable_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        players_.emplace(client_);
        testing::writeSong(folder_.path() / "first.wav", "First Song", "Band", 60);
        testing::writeSong(folder_.path() / "second.wav", "Second Song", "Band", 60);
        player_.emplace(testing::startMprisPlayer(
            {(folder_.path() / "first.wav").string(), (folder_.path() / "second.wav").string()}));
        // A started process has neither its name on the bus nor its song loaded yet, so the wait
        // accepts an empty state until the title is there.
        ASSERT_TRUE(serveMainQueueUntil([&] {
            const auto state = players_->state(mpv);
            return state && state->title == "First Song";
        }));
    }

    void TearDown() override {
        // The reverse of SetUp: the player goes first, then the client's object, which was built
        // on `client_`, and the base's part last.
        testing::stopChild(player_);
        players_.reset();
        PrivateBusFixture::TearDown();
    }

    // Declared first and so destroyed last of these members: the songs stay on disk for as long as
    // the others exist.
    testing::TemporaryFolder folder_;
    std::optional<testing::ScopedEnvironment> busVariable_;
    std::optional<MprisMediaPlayers> players_;
    std::optional<Subprocess> player_;
};

TEST_F(MprisMediaPlayersWithMpv, ListsOnlyPlayersAndReadsWhatOnePlays) {
    // A name of another kind is not listed; a player's name without a player does not answer.
    ASSERT_TRUE(client_.registerService("org.example.Other"));
    ASSERT_TRUE(client_.registerService("org.mpris.MediaPlayer2.empty"));
    // ElementsAre also checks the order, so "empty" has to come before "mpv".
    EXPECT_THAT(players_->names(), ElementsAre("org.mpris.MediaPlayer2.empty", mpv));
    EXPECT_EQ(players_->state("org.mpris.MediaPlayer2.empty"), std::nullopt);
    EXPECT_EQ(players_->state("org.mpris.MediaPlayer2.gone"), std::nullopt);

    const auto state = players_->state(mpv);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, "Playing");
    EXPECT_EQ(state->title, "First Song");
    EXPECT_THAT(state->artists, ElementsAre("Band"));
    ASSERT_TRUE(state->length);
    EXPECT_NEAR(std::chrono::duration<double>(*state->length).count(), 60.0, 0.01);
    ASSERT_TRUE(state->position);
    // The song is playing, so its position moves between calls and just its lower bound can be
    // checked.
    EXPECT_GE(state->position->count(), 0);
    EXPECT_EQ(state->desktopEntry, "mpv");
}

TEST_F(MprisMediaPlayersWithMpv, CallsThePlayersMethodsAndHearsItsChanges) {
    int changes = 0;
    players_->observe([&] { ++changes; });
    EXPECT_TRUE(players_->call(mpv, "PlayPause"));
    // The call's result does not show that the change has been heard, so the main queue is served
    // until the observer has run; one call may bring several changes, hence more than zero rather
    // than exactly one.
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes > 0; }));
    EXPECT_EQ(players_->state(mpv)->status, "Paused");

    EXPECT_TRUE(players_->call(mpv, "Next"));
    ASSERT_TRUE(serveMainQueueUntil([&] { return players_->state(mpv)->title == "Second Song"; }));

    // A method the player lacks and a name nobody owns both come back as false.
    EXPECT_FALSE(players_->call(mpv, "NoSuchMethod"));
    EXPECT_FALSE(players_->call("org.mpris.MediaPlayer2.gone", "Next"));
}

}  // namespace
}  // namespace brindlex
