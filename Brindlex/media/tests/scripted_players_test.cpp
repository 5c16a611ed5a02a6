#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/desktop-doubles/fake_script_runner.hpp>
#include <brindlex/media/now_playing.hpp>
#include <brindlex/media/scripted_players.hpp>
#include <brindlex/runtime-doubles/fake_clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using veskcore::Bytes;

// Stands between the fields of an answer; the poll scripts write the same control character
// between their values.
constexpr char U = '\x1f';

std::string answer(std::vector<std::string> fields) {
    std::string text;
    for (const auto& field : fields) {
        // The separator is left out while the text is empty, so the first field must not be empty,
        // or the next one would take its place.
        text += (text.empty() ? "" : std::string(1, U)) + field;
    }
    return text;
}

class FakeApplications final : public RunningApplications {
  public:
    bool isRunning(std::string_view id) override {
        std::lock_guard lock(mutex);
        return running.contains(std::string(id));
    }
    std::mutex mutex;
    std::set<std::string> running;
};

class FakeNotifications final : public PlayerNotifications {
  public:
    void observe(std::string_view name, std::function<void()> handler) override {
        // emplace keeps the first handler if a name is observed twice. The handler runs when a
        // test calls it.
        observed.emplace(name, std::move(handler));
    }
    std::map<std::string, std::function<void()>, std::less<>> observed;
};

// Holds every download until the test completes it.
class FakeDownloader final : public ArtworkDownloader {
  public:
    void download(const std::string& url,
                  std::function<void(std::optional<Bytes>)> completion) override {
        // `requested` also keeps repeats, so a second download of one address would show there,
        // while only one completion waits per address.
        requested.push_back(url);
        pending[url] = std::move(completion);
    }
    void complete(const std::string& url, std::optional<Bytes> bytes) {
        // Taken out and erased before the call, so a completion that starts another download can
        // change `pending` freely. at() throws for an address with no download waiting, which
        // fails the test.
        auto completion = std::move(pending.at(url));
        pending.erase(url);
        completion(std::move(bytes));
    }
    std::vector<std::string> requested;
    std::map<std::string, std::function<void(std::optional<Bytes>)>> pending;
};

// Everything runs on a queue standing in for the main one, whose timers the test moves on.
class ScriptedPlayersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        players_ =
            ScriptedPlayers::create({scripts_, applications_, notifications_, downloader_, main_});
        players_->onUpdate = [this](nlohmann::json payload, const std::optional<Bytes>& artwork) {
            updates_.push_back({std::move(payload), artwork});
        };
    }

    // Runs `work` on the stand-in main queue and waits for it and what it set off there.
    void onMain(const std::function<void()>& work) {
        main_.sync(work);
        // Waits behind what `work` queued, so a test reads the reports only after a poll set off
        // there, such as the one after a finished download, has run.
        main_.sync([] {});
    }
    void advance(Clock::Duration by) {
        clock_.advance(by);
        main_.sync([] {});
    }
    void answerFor(std::string_view player, std::string text) {
        std::lock_guard lock(answersMutex_);
        answers_[std::string(player)] = std::move(text);
    }
    // The players each script was for, in order.
    std::vector<std::string> asked() const {
        std::vector<std::string> names;
        for (const auto& source : scripts_.sources()) {
            // A script opens with `tell application "`, which is 18 characters, so the name runs
            // from 18 to the next quote: for Music that quote is at 23, giving 5 characters.
            names.push_back(source.substr(18, source.find('"', 18) - 18));
        }
        return names;
    }

    struct Update {
        nlohmann::json payload;
        std::optional<Bytes> artwork;
    };

    std::mutex answersMutex_;
    std::map<std::string, std::string> answers_;
    FakeScriptRunner scripts_{[this](std::string_view source) {
        std::lock_guard lock(answersMutex_);
        for (const auto& [player, text] : answers_) {
            // The newline after the quote tells poll scripts from commands, which go on with " to
            // " on the same line and get an empty outcome.
            if (source.starts_with("tell application \"" + player + "\"\n")) {
                return ScriptOutcome::result(text);
            }
        }
        return ScriptOutcome{};
    }};
    FakeApplications applications_;
    FakeNotifications notifications_;
    FakeDownloader downloader_;
    FakeClock clock_;
    SerialQueue main_{"test.main", clock_};
    std::shared_ptr<ScriptedPlayers> players_;
    std::vector<Update> updates_;
};

TEST(ScriptedPlayersScripts, AreTheExactTexts) {
    // Beside the name, the two scripts differ in one line: Spotify's adds the artwork address as a
    // seventh field, while Music's has only two spaces in that place, so its answers have six
    // fields.
    EXPECT_EQ(ScriptedPlayers::pollScript(scriptedPlayers[0]),
              "tell application \"Spotify\"\n"
              "  if player state is stopped then return \"stopped\"\n"
              "  set t to current track\n"
              "  set out to (player state as string) & \"\x1f\" & (name of t) & \"\x1f\" & "
              "(artist of t) & \"\x1f\" & (album of t) & \"\x1f\" & (duration of t) & \"\x1f\" & "
              "(player position)\n"
              "  set out to out & \"\x1f\" & (artwork url of t)\n"
              "  return out\n"
              "end tell");
    EXPECT_EQ(ScriptedPlayers::pollScript(scriptedPlayers[1]),
              "tell application \"Music\"\n"
              "  if player state is stopped then return \"stopped\"\n"
              "  set t to current track\n"
              "  set out to (player state as string) & \"\x1f\" & (name of t) & \"\x1f\" & "
              "(artist of t) & \"\x1f\" & (album of t) & \"\x1f\" & (duration of t) & \"\x1f\" & "
              "(player position)\n"
              "  \n"
              "  return out\n"
              "end tell");
    EXPECT_EQ(ScriptedPlayers::commandScript(scriptedPlayers[1], "next track"),
              "tell application \"Music\" to next track");
}

TEST_F(ScriptedPlayersTest, AsksSpotifyFirstAndMapsItsAnswer) {
    applications_.running = {"com.spotify.client", "com.apple.Music"};
    // Spotify's duration is in milliseconds, so 215000 gives 215.0, and a comma serves as decimal
    // point, 12,5 giving 12.5. The last field is no https address, so there is no picture to
    // fetch.
    answerFor("Spotify", answer({"playing", "Song", "Artist", "Album", "215000", "12,5", "x y"}));
    answerFor("Music", answer({"playing", "Other", "A", "B", "100", "1"}));
    onMain([&] { players_->poll(); });

    EXPECT_THAT(asked(), ElementsAre("Spotify"));
    EXPECT_EQ(players_->active(), "Spotify");
    ASSERT_EQ(updates_.size(), 1u);
    auto payload = updates_[0].payload;
    // The timestamp depends on the moment of the poll, so it only has to be readable and is then
    // removed for the comparison.
    ASSERT_TRUE(timestampMilliseconds(payload["timestamp"].get<std::string>()))
        << payload["timestamp"];
    payload.erase("timestamp");
    EXPECT_EQ(payload, (nlohmann::json{{"playing", true},
                                       {"title", "Song"},
                                       {"artist", "Artist"},
                                       {"album", "Album"},
                                       {"duration", 215.0},
                                       {"elapsedTime", 12.5},
                                       {"bundleIdentifier", "com.spotify.client"}}));
    EXPECT_EQ(updates_[0].artwork, std::nullopt);
}

TEST_F(ScriptedPlayersTest, LetsMusicAnswerWhenSpotifyIsStopped) {
    applications_.running = {"com.spotify.client", "com.apple.Music"};
    answerFor("Spotify", "stopped");
    // Six fields, as Music gives no artwork address. Its duration is already in seconds, so 100,25
    // becomes 100.25 undivided, and the empty position counts as 0.
    answerFor("Music", answer({"paused", "Other", "A", "B", "100,25", ""}));
    onMain([&] { players_->poll(); });

    EXPECT_THAT(asked(), ElementsAre("Spotify", "Music"));
    EXPECT_EQ(players_->active(), "Music");
    ASSERT_EQ(updates_.size(), 1u);
    EXPECT_EQ(updates_[0].payload["playing"], false);
    EXPECT_EQ(updates_[0].payload["duration"], 100.25);
    EXPECT_EQ(updates_[0].payload["elapsedTime"], 0.0);
    EXPECT_EQ(updates_[0].payload["bundleIdentifier"], "com.apple.Music");
}

TEST_F(ScriptedPlayersTest, ReadsNumbersStrictly) {
    applications_.running = {"com.apple.Music"};
    // The whole text has to be one number. A comma may stand for the decimal point once, and a
    // plus sign and an exponent are allowed. A space, a trailing letter, a second comma, a double
    // sign or nan makes it 0 rather than an error.
    const std::pair<const char*, double> cases[] = {
        {"7", 7},  {"12,5", 12.5}, {"1e2", 100}, {"+3", 3},  {"", 0},    {" 1", 0},
        {"1 ", 0}, {"1x", 0},      {"1,2,3", 0}, {"nan", 0}, {"+-1", 0},
    };
    for (const auto& [text, value] : cases) {
        answerFor("Music", answer({"playing", "T", "A", "B", text, "0"}));
        onMain([&] { players_->poll(); });
        EXPECT_EQ(updates_.back().payload["duration"], value) << text;
    }
}

TEST_F(ScriptedPlayersTest, ReportsNothingWhenNoPlayerAnswers) {
    // No application runs, the one that runs is stopped, or its answer has five fields where six
    // are needed. Each case still reports, with an empty object in place of a track.
    const std::vector<std::pair<std::set<std::string>, std::string>> cases = {
        {{}, ""},
        {{"com.apple.Music"}, "stopped"},
        {{"com.apple.Music"}, answer({"playing", "too", "few", "fields", "1"})},
    };
    for (const auto& [running, text] : cases) {
        applications_.running = running;
        answerFor("Music", text);
        onMain([&] { players_->poll(); });
        EXPECT_EQ(players_->active(), std::nullopt);
        EXPECT_EQ(updates_.back().payload, nlohmann::json::object());
        EXPECT_EQ(updates_.back().artwork, std::nullopt);
    }
    // The first case adds no name here: Music was not running, so no script was run for it.
    EXPECT_THAT(asked(), ElementsAre("Music", "Music"));
}

TEST_F(ScriptedPlayersTest, FetchesEachArtworkOnceAndKeepsTheOldOneUntilItArrives) {
    applications_.running = {"com.spotify.client"};
    const auto track = [&](const std::string& title, const std::string& url) {
        answerFor("Spotify", answer({"playing", title, "A", "B", "1000", "0", url}));
        onMain([&] { players_->poll(); });
    };
    const Bytes first{1, 2, 3};
    track("One", "https://i.example/one");
    onMain([&] { downloader_.complete("https://i.example/one", first); });
    // The download's arrival polls once more, with the picture.
    ASSERT_EQ(updates_.size(), 2u);
    EXPECT_EQ(updates_[1].artwork, first);

    // This address is known, so nothing is downloaded. The next one is new, so its report carries
    // the new title with the old picture until the download ends.
    track("One", "https://i.example/one");
    track("Two", "https://i.example/two");
    EXPECT_EQ(updates_.back().payload["title"], "Two");
    EXPECT_EQ(updates_.back().artwork, first);
    // A failed download clears the picture and is remembered, so the same track again makes no new
    // request.
    onMain([&] { downloader_.complete("https://i.example/two", std::nullopt); });
    EXPECT_EQ(updates_.back().artwork, std::nullopt);
    track("Two", "https://i.example/two");
    EXPECT_THAT(downloader_.requested,
                ElementsAre("https://i.example/one", "https://i.example/two"));

    // An address that is not https clears the picture, and nothing is fetched for it.
    track("Three", "https://i.example/three");
    onMain([&] { downloader_.complete("https://i.example/three", first); });
    // The picture has to be there first, or the loop below would pass without anything being
    // cleared.
    ASSERT_EQ(updates_.back().artwork, first);
    for (const char* url : {"http://i.example/three", "not a url", ""}) {
        track("Three", url);
        EXPECT_EQ(updates_.back().artwork, std::nullopt) << url;
    }
    EXPECT_EQ(downloader_.requested.size(), 3u);
}

TEST_F(ScriptedPlayersTest, SendsCommandsToThePlayerThatAnsweredAndPollsAfter) {
    applications_.running = {"com.spotify.client", "com.apple.Music"};
    answerFor("Spotify", "stopped");
    answerFor("Music", answer({"playing", "T", "A", "B", "1", "0"}));
    onMain([&] { players_->poll(); });
    // Goes to Music, which answered the poll, though Spotify runs too and is asked first.
    onMain([&] { players_->command("next track"); });
    EXPECT_EQ(scripts_.sources().back(), "tell application \"Music\" to next track");
    const auto updates = updates_.size();
    // The poll after a command is due at 250 ms and not before.
    advance(249ms);
    EXPECT_EQ(updates_.size(), updates);
    advance(1ms);
    EXPECT_EQ(updates_.size(), updates + 1);

    // Without an answer from the last poll: the first player that runs.
    applications_.running = {"com.apple.Music"};
    answerFor("Music", "stopped");
    onMain([&] { players_->poll(); });
    // Spotify no longer runs and Music, being stopped, gives no answer, so the command goes to
    // Music as the first running player.
    onMain([&] { players_->command("playpause"); });
    EXPECT_EQ(scripts_.sources().back(), "tell application \"Music\" to playpause");
    applications_.running = {};
    onMain([&] { players_->poll(); });
    const auto scripts = scripts_.sources().size();
    // With nothing running the command is dropped, so the number of scripts stays the same.
    onMain([&] { players_->command("playpause"); });
    EXPECT_EQ(scripts_.sources().size(), scripts);
}

TEST_F(ScriptedPlayersTest, PollsAtOnceEveryThreeSecondsAndOnEveryNotification) {
    onMain([&] { players_->start(); });
    EXPECT_EQ(updates_.size(), 1u);
    advance(2999ms);
    EXPECT_EQ(updates_.size(), 1u);
    advance(1ms);
    EXPECT_EQ(updates_.size(), 2u);
    advance(3s);
    EXPECT_EQ(updates_.size(), 3u);

    ASSERT_EQ(notifications_.observed.size(), 2u);
    // The two names belong to one player each, and either handler polls once, taking the count
    // from 3 to 5.
    onMain([&] { notifications_.observed.at("com.spotify.client.PlaybackStateChanged")(); });
    onMain([&] { notifications_.observed.at("com.apple.Music.playerInfo")(); });
    EXPECT_EQ(updates_.size(), 5u);

    // Gone: the timer and the observers do nothing.
    const auto observer = notifications_.observed.at("com.apple.Music.playerInfo");
    // The handler was copied out, so it can still be called once the player is gone and has to
    // cope with that itself. The 10 s would cover three periods of the timer.
    players_.reset();
    onMain(observer);
    advance(10s);
    EXPECT_EQ(updates_.size(), 5u);
}

}  // namespace
}  // namespace brindlex
