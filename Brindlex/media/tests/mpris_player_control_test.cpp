#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/desktop-doubles/fake_artwork_downloader.hpp>
#include <brindlex/desktop-doubles/fake_media_players.hpp>
#include <brindlex/media/mpris_player_control.hpp>
#include <brindlex/media/now_playing.hpp>
#include <brindlex/runtime-doubles/fake_clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using veskcore::Bytes;
using Call = FakeMediaPlayers::Call;

const std::string spotify(MprisPlayerControl::spotify);
const std::string mpv = "org.mpris.MediaPlayer2.mpv";
const std::string vlc = "org.mpris.MediaPlayer2.vlc";

MediaPlayerState playing(std::string title, std::optional<std::string> artUrl = std::nullopt) {
    return {.status = "Playing",
            .title = std::move(title),
            .artists = {"A"},
            .album = "B",
            .length = 1s,
            .position = 0s,
            .artUrl = std::move(artUrl),
            .desktopEntry = std::nullopt};
}

MediaPlayerState withStatus(std::string status, std::string title) {
    auto state = playing(std::move(title));
    state.status = std::move(status);
    return state;
}

// Everything runs on a queue standing in for the main one, whose timers the test moves on.
class MprisPlayerControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        players_ =
            MprisPlayerControl::create({.players = bus_, .artwork = artwork_, .main = main_});
        players_->onUpdate = [this](const NowPlayingUpdate& update, const Artwork& artwork) {
            // get_if gives null when the variant holds something other than a picture, which is
            // recorded as nullopt. The bytes are copied, so later artwork cannot alter an earlier
            // entry.
            const auto* picture = std::get_if<ArtworkPicture>(&artwork);
            updates_.push_back(
                {update, picture != nullptr ? std::optional(*picture->bytes) : std::nullopt});
        };
    }

    // Runs `work` on the stand-in main queue and waits for it and what it set off there.
    void onMain(const std::function<void()>& work) {
        main_.sync(work);
        // This empty job lines up behind what `work` queued, so its return means those jobs have
        // run. Without it a test could read updates_ while a follow-up poll still waits.
        main_.sync([] {});
    }
    void poll() {
        onMain([&] { players_->poll(); });
    }
    void advance(Clock::Duration by) {
        clock_.advance(by);
        main_.sync([] {});
    }

    struct Update {
        NowPlayingUpdate update;
        std::optional<Bytes> artwork;
    };

    FakeMediaPlayers bus_;
    FakeArtworkDownloader downloader_;
    const std::shared_ptr<ArtworkFetcher> artwork_ = ArtworkFetcher::create(downloader_);
    FakeClock clock_;
    // Built on clock_, so it is declared after it. Members are destroyed in reverse order, which
    // releases players_ before the queue, the clock and the fakes.
    SerialQueue main_{"test.main", clock_};
    std::shared_ptr<MprisPlayerControl> players_;
    std::vector<Update> updates_;
};

// Spotify is only paused while mpv plays, so the result shows that Spotify's place counts for more
// than another player's status.
TEST_F(MprisPlayerControlTest, AsksSpotifyFirstAndMapsItsAnswer) {
    // Microseconds come out as seconds, 215'000'000us as 215s, the artists are joined with a comma
    // and a space, and the desktop entry becomes the bundle identifier.
    bus_.set(spotify, MediaPlayerState{.status = "Paused",
                                       .title = "Song",
                                       .artists = {"Artist", "Guest"},
                                       .album = "Album",
                                       .length = 215'000'000us,
                                       .position = 12'500'000us,
                                       .artUrl = std::nullopt,
                                       .desktopEntry = "spotify"});
    bus_.set(mpv, playing("Other"));
    poll();

    EXPECT_EQ(players_->active(), spotify);
    ASSERT_EQ(updates_.size(), 1u);
    auto update = updates_[0].update;
    // The time of the reading has to be there, but its value is not fixed, so it is cleared before
    // the whole update is compared.
    ASSERT_TRUE(update.elapsedAt);
    update.elapsedAt.reset();
    EXPECT_EQ(update, (NowPlayingUpdate{.title = "Song",
                                        .artist = "Artist, Guest",
                                        .album = "Album",
                                        .playing = false,
                                        .bundleIdentifier = "spotify",
                                        .duration = 215s,
                                        .elapsed = 12.5s,
                                        .elapsedAt = std::nullopt}));
    EXPECT_EQ(updates_[0].artwork, std::nullopt);
}

TEST_F(MprisPlayerControlTest, TakesAPlayingPlayerBeforeAPausedOneAfterSpotify) {
    struct Case {
        std::map<std::string, std::optional<MediaPlayerState>> players;
        std::optional<std::string> answers;
    };
    // In the first case Spotify is stopped, so the search goes on, and vlc, playing, beats mpv,
    // paused. Between two players of the same status mpv answers. A player mapped to nullopt gives
    // no state and is passed over like a stopped one.
    const Case cases[] = {
        {{{spotify, withStatus("Stopped", "S")},
          {mpv, withStatus("Paused", "M")},
          {vlc, withStatus("Playing", "V")}},
         vlc},
        {{{spotify, std::nullopt}, {vlc, withStatus("Paused", "V")}}, vlc},
        {{{mpv, withStatus("Paused", "M")}, {vlc, withStatus("Paused", "V")}}, mpv},
        {{{mpv, withStatus("Playing", "M")}, {vlc, withStatus("Playing", "V")}}, mpv},
        {{{spotify, withStatus("Stopped", "S")}, {mpv, withStatus("Stopped", "M")}}, std::nullopt},
        {{{mpv, std::nullopt}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const auto& name : {spotify, mpv, vlc}) {
            // bus_ is shared by the cases, so a player left from the one before could answer in
            // this one.
            bus_.remove(name);
        }
        for (const auto& [name, state] : c.players) {
            bus_.set(name, state);
        }
        poll();
        EXPECT_EQ(players_->active(), c.answers);
        if (c.answers) {
            EXPECT_EQ(updates_.back().update.title, c.players.at(*c.answers)->title);
        } else {
            // A poll without an answer still reports, and its empty update replaces the track
            // reported before.
            EXPECT_EQ(updates_.back().update, NowPlayingUpdate{});
            EXPECT_EQ(updates_.back().artwork, std::nullopt);
        }
    }
}

TEST_F(MprisPlayerControlTest, FillsWhatAPlayerLeavesOut) {
    MediaPlayerState bare;
    // Only the status is set. Missing texts come out as empty strings and times as zero, not as
    // absent. Without a desktop entry the identifier comes from the bus name, here mpv, with the
    // prefix and the instance cut off.
    bare.status = "Playing";
    bus_.set(mpv + ".instance4242", bare);
    poll();
    auto update = updates_.back().update;
    update.elapsedAt.reset();
    EXPECT_EQ(update, (NowPlayingUpdate{.title = "",
                                        .artist = "",
                                        .album = "",
                                        .playing = true,
                                        .bundleIdentifier = "mpv",
                                        .duration = 0s,
                                        .elapsed = 0s,
                                        .elapsedAt = std::nullopt}));
}

TEST_F(MprisPlayerControlTest, FetchesEachArtworkOnceAndKeepsTheOldOneUntilItArrives) {
    const auto track = [&](const std::string& title, const std::string& url) {
        bus_.set(spotify, playing(title, url));
        poll();
    };
    const Bytes first{1, 2, 3};
    track("One", "https://i.example/one");
    EXPECT_EQ(updates_.back().artwork, std::nullopt);
    onMain([&] { downloader_.complete("https://i.example/one", first); });
    // The download's arrival polls once more, with the picture.
    ASSERT_EQ(updates_.size(), 2u);
    EXPECT_EQ(updates_[1].artwork, first);

    // The known address starts no second download, as the list at the end shows. The next address
    // is new, so its report goes out at once, with the new title and the old picture.
    track("One", "https://i.example/one");
    track("Two", "https://i.example/two");
    EXPECT_EQ(updates_.back().update.title, "Two");
    EXPECT_EQ(updates_.back().artwork, first);
    // A failed download drops the old picture. The failure is remembered, so showing the track
    // again requests nothing.
    onMain([&] { downloader_.complete("https://i.example/two", std::nullopt); });
    EXPECT_EQ(updates_.back().artwork, std::nullopt);
    track("Two", "https://i.example/two");
    EXPECT_EQ(updates_.back().artwork, std::nullopt);

    // A data address holds its picture; any other address clears it and is never fetched.
    track("Three", "data:image/png;base64,AQID");
    // The bytes come out of the address itself, so the picture is in the same poll's report.
    EXPECT_EQ(updates_.back().artwork, first);
    for (const char* url : {"http://i.example/three", "file:///tmp/cover.png", "not a url", ""}) {
        track("Three", url);
        EXPECT_EQ(updates_.back().artwork, std::nullopt) << url;
    }
    // The address of before is still known.
    track("One", "https://i.example/one");
    EXPECT_EQ(updates_.back().artwork, first);
    EXPECT_THAT(downloader_.requested(),
                ElementsAre("https://i.example/one", "https://i.example/two"));
}

TEST_F(MprisPlayerControlTest, SendsCommandsToThePlayerThatAnsweredAndPollsAfter) {
    bus_.set(spotify, withStatus("Stopped", "S"));
    bus_.set(vlc, playing("V"));
    poll();
    onMain([&] { players_->command(TrackCommand::next); });
    EXPECT_THAT(bus_.calls(), ElementsAre(Call{vlc, "Next"}));
    // The command brings no report of its own. The poll after it is due at 250 ms, so 249 ms
    // change nothing and one more adds a report.
    const auto updates = updates_.size();
    advance(249ms);
    EXPECT_EQ(updates_.size(), updates);
    advance(1ms);
    EXPECT_EQ(updates_.size(), updates + 1);

    // Without an answer from the last poll: Spotify, else the first player there is.
    bus_.set(vlc, withStatus("Stopped", "V"));
    // Now vlc is stopped too, so this poll leaves no active player and the command falls back on
    // Spotify, although that is stopped as well.
    poll();
    onMain([&] { players_->command(TrackCommand::playPause); });
    bus_.remove(spotify);
    // mpv joins the bus after vlc and is still the one chosen, so the first player is not the one
    // added first.
    bus_.set(mpv, withStatus("Stopped", "M"));
    poll();
    onMain([&] { players_->command(TrackCommand::previous); });
    bus_.remove(mpv);
    bus_.remove(vlc);
    poll();
    onMain([&] { players_->command(TrackCommand::playPause); });
    EXPECT_THAT(bus_.calls(),
                ElementsAre(Call{vlc, "Next"}, Call{spotify, "PlayPause"}, Call{mpv, "Previous"}));
}

TEST_F(MprisPlayerControlTest, PollsAtOnceEveryThreeSecondsAndOnEveryChange) {
    onMain([&] { players_->start(); });
    EXPECT_EQ(updates_.size(), 1u);
    advance(2999ms);
    EXPECT_EQ(updates_.size(), 1u);
    advance(1ms);
    EXPECT_EQ(updates_.size(), 2u);
    advance(3s);
    EXPECT_EQ(updates_.size(), 3u);

    onMain([&] { bus_.announce(); });
    EXPECT_EQ(updates_.size(), 4u);

    // Gone: the timer and the observer do nothing.
    players_.reset();
    // The bus and the queue outlive the player, so a callback left in either could still run here.
    // The 10 s would cover three periods.
    onMain([&] { bus_.announce(); });
    advance(10s);
    EXPECT_EQ(updates_.size(), 4u);
}

}  // namespace
}  // namespace brindlex
