/*
 * Checks a hub that publishes the media state with its artwork and forwards media commands to a
 * platform. Updates are judged by two readings that have to agree: the state a subscriber sees and
 * the picture stored in the hub, tied together by the artwork id. Commands are judged by what the
 * recording platform received. The last test runs two publishers at once to check that the state
 * and its picture stay a pair.
 */
#include <vesk/agent/media.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::agent {
namespace {

using proto::MediaCommand;
using proto::MediaState;
using Bytes = std::vector<std::uint8_t>;

class RecordingPlatform final : public MediaPlatform {
  public:
    void command(const MediaCommand& command) override {
        std::lock_guard lock(mutex);
        commands.push_back(command);
    }

    std::mutex mutex;
    std::vector<MediaCommand> commands;
};

// Playback and title are fixed, so two states made here differ in their artwork id alone.
MediaState playing(std::optional<std::string> artwork_id) {
    MediaState state;
    state.playback = proto::PlaybackState::playing;
    state.title = "Blue in Green";
    state.artwork_id = std::move(artwork_id);
    return state;
}

// The state the receiver sees now, when it is woken for one.
std::optional<MediaState> next(runtime::WatchReceiver<MediaState>& rx) {
    auto received = rx.try_receive();
    if (!received) {
        return std::nullopt;
    }
    return *std::get<0>(*received);
}

TEST(MediaHub, StoresArtworkOnlyUnderTheIdThatThePublishedStateNames) {
    struct Step {
        std::optional<std::string> artwork_id;
        std::optional<Bytes> jpeg;
        // An empty value stands for no picture, and then the published state must have lost its id
        // as well, even if the update named one.
        std::optional<Artwork> stored;  // also whether the published state keeps its artwork_id
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Bytes jpeg_a = {0xFF, 0xD8, 0xFF};  // "/9j/"
    const Bytes jpeg_b = {'a'};               // "YQ=="
    // A known id keeps its first picture even when other bytes come, so a changed picture needs a
    // new id. Absent bytes clear the picture under a new id, whereas empty bytes store an empty
    // one. At the limit, 174,760 characters encode 131,070 bytes and "AAA=" two more, which makes
    // 131,072.
    const Case cases[] = {
        {"a new id with bytes is encoded once",
         {{"a", jpeg_a, Artwork{"a", "/9j/"}}, {"b", jpeg_b, Artwork{"b", "YQ=="}}}},
        {"the same id keeps the stored picture, with or without other bytes",
         {{"a", jpeg_a, Artwork{"a", "/9j/"}},
          {"a", std::nullopt, Artwork{"a", "/9j/"}},
          {"a", jpeg_b, Artwork{"a", "/9j/"}}}},
        {"a new id without bytes clears the picture",
         {{"a", jpeg_a, Artwork{"a", "/9j/"}}, {"b", std::nullopt, std::nullopt}}},
        {"a state without an id clears the picture",
         {{"a", jpeg_a, Artwork{"a", "/9j/"}}, {std::nullopt, jpeg_b, std::nullopt}}},
        {"empty bytes are an empty picture", {{"a", Bytes{}, Artwork{"a", ""}}}},
        {"exactly the limit is kept",
         {{"big", Bytes(MAX_ARTWORK_BYTES, 0),
           Artwork{"big", std::string(174'760, 'A') + "AAA="}}}},
        {"one byte over the limit drops the picture and the id",
         {{"a", jpeg_a, Artwork{"a", "/9j/"}},
          {"big", Bytes(MAX_ARTWORK_BYTES + 1, 0), std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hub = MediaHub::create(std::make_shared<RecordingPlatform>());
        auto rx = hub->subscribe();
        for (const auto& step : c.steps) {
            hub->update(playing(step.artwork_id), step.jpeg);
            EXPECT_EQ(hub->artwork(), step.stored);
            EXPECT_EQ(rx.borrow()->artwork_id,
                      step.stored ? std::optional(step.stored->id) : std::nullopt);
        }
    }
}

TEST(MediaHub, CutsTextsAndDropsAnOverlongArtworkId) {
    const auto repeat = [](std::string_view character, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += character;
        return text;
    };
    auto hub = MediaHub::create(std::make_shared<RecordingPlatform>());
    // The id is exactly at its limit and must survive. The update below also passes bytes, since
    // an id without a stored picture is not published.
    MediaState state = playing(std::string(MAX_ARTWORK_ID_BYTES, 'i'));
    state.title = repeat("\xe6\xbc\xa2", MAX_MEDIA_TEXT_CHARACTERS + 1);  // counted in characters
    // The title is one three-byte character over the limit and the artist far over it; both are
    // cut to the same number of characters. The album is exactly at the limit and stays whole.
    state.artist = std::string(300'000, 'a');
    state.album = repeat("b", MAX_MEDIA_TEXT_CHARACTERS);
    state.source_app = "Music";
    hub->update(state, Bytes{1});
    MediaState published = *hub->subscribe().borrow();
    EXPECT_EQ(published.title, repeat("\xe6\xbc\xa2", MAX_MEDIA_TEXT_CHARACTERS));
    EXPECT_EQ(published.artist, std::string(MAX_MEDIA_TEXT_CHARACTERS, 'a'));
    EXPECT_EQ(published.album, state.album);
    EXPECT_EQ(published.source_app, "Music");
    EXPECT_EQ(published.artwork_id, state.artwork_id);

    // With one byte more the id is dropped, not cut, and the picture goes with it although bytes
    // were passed.
    state.artwork_id->push_back('i');
    hub->update(state, Bytes{1});
    EXPECT_FALSE(hub->subscribe().borrow()->artwork_id);
    EXPECT_FALSE(hub->artwork());
}

TEST(MediaHub, WakesReceiversOnlyWhenTheStateChanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(MediaState&)> change;
        bool changed;  // from the first publication of the state to the second and third
    };
    // NaN is unequal to itself, so a state holding one differs even from its own copy, and each
    // publication wakes the receiver.
    const Case cases[] = {
        {"an equal state", [](MediaState&) {}, false},
        {"a NaN duration", [&](MediaState& s) { s.duration_s = nan; }, true},
        {"a NaN elapsed time", [&](MediaState& s) { s.elapsed_s = nan; }, true},
        {"a NaN volume", [](MediaState& s) { s.volume = std::nanf(""); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hub = MediaHub::create(std::make_shared<RecordingPlatform>());
        MediaState state = playing(std::nullopt);
        state.duration_s = 348.5;
        c.change(state);
        hub->update(state, std::nullopt);

        // Subscribing after it: the current state counts as seen.
        auto rx = hub->subscribe();
        EXPECT_FALSE(next(rx).has_value());

        hub->update(state, std::nullopt);
        EXPECT_EQ(next(rx).has_value(), c.changed);
        hub->update(state, std::nullopt);
        EXPECT_EQ(next(rx).has_value(), c.changed);

        // Any member differing is a change.
        MediaState other = state;
        other.muted = true;
        hub->update(other, std::nullopt);
        EXPECT_TRUE(next(rx).has_value());
    }
}

TEST(MediaHub, ClampsVolumeAndDropsWhatIsNotANumber) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        MediaCommand in;
        std::optional<MediaCommand> out;
    };
    // Finite volumes are clamped to 0 through 1, so 1.5 becomes 1.0 and -0.2 becomes 0.0. Infinity
    // is dropped like NaN; clamping alone would turn it into full volume.
    const Case cases[] = {
        {{MediaCommand::SetVolume{1.5f}}, MediaCommand{MediaCommand::SetVolume{1.0f}}},
        {{MediaCommand::SetVolume{-0.2f}}, MediaCommand{MediaCommand::SetVolume{0.0f}}},
        {{MediaCommand::SetVolume{0.35f}}, MediaCommand{MediaCommand::SetVolume{0.35f}}},
        {{MediaCommand::SetVolume{std::nanf("")}}, std::nullopt},
        {{MediaCommand::SetVolume{inf}}, std::nullopt},
        {{MediaCommand::SetVolume{-inf}}, std::nullopt},
        {{MediaCommand::Next{}}, MediaCommand{MediaCommand::Next{}}},
        {{MediaCommand::ToggleMute{}}, MediaCommand{MediaCommand::ToggleMute{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.v.index());
        auto platform = std::make_shared<RecordingPlatform>();
        auto hub = MediaHub::create(platform);
        hub->command(c.in);
        if (c.out) {
            EXPECT_EQ(platform->commands, std::vector{*c.out});
        } else {
            EXPECT_TRUE(platform->commands.empty());
        }
    }
}

TEST(MediaHub, PassesThePlatformsFailureToTheCaller) {
    struct Failing final : MediaPlatform {
        void command(const MediaCommand&) override { throw std::runtime_error("player gone"); }
    };
    auto hub = MediaHub::create(std::make_shared<Failing>());
    // The exception passes through the hub, so a caller of command() must be ready for whatever
    // the platform throws.
    EXPECT_THROW(hub->command({MediaCommand::PlayPause{}}), std::runtime_error);
}

// Two monitors publishing different pictures at once: whichever state is published last, the
// stored picture is its own.
TEST(MediaHub, ConcurrentUpdatesLeaveTheLatestStateAndItsPictureTogether) {
    auto hub = MediaHub::create(std::make_shared<RecordingPlatform>());
    // The id's first letter and the picture's single byte both name the publisher: "a0" to "a499"
    // go with "YQ==", "b0" to "b499" with "Yg==".
    auto publisher = [&](std::string id, std::uint8_t byte) {
        for (int i = 0; i < 500; ++i) {
            hub->update(playing(id + std::to_string(i)), Bytes{byte});
        }
    };
    std::thread a(publisher, "a", 'a');
    std::thread b(publisher, "b", 'b');
    auto rx = hub->subscribe();
    for (int i = 0; i < 200; ++i) {
        const auto state = *rx.borrow();
        const auto artwork = hub->artwork();
        // The state and the picture are read in two calls, and an update may land between them.
        // The pair is therefore checked when the ids match, and a mismatch here is no failure.
        if (state.artwork_id && artwork && artwork->id == *state.artwork_id) {
            EXPECT_EQ(artwork->jpeg_base64, state.artwork_id->front() == 'a' ? "YQ==" : "Yg==");
        }
    }
    // Both threads must be joined before the ASSERTs below: a failing ASSERT returns from the
    // test, and destroying a joinable thread ends the process. With no publisher left, the ids now
    // have to match.
    a.join();
    b.join();
    const auto state = *rx.borrow();
    ASSERT_TRUE(state.artwork_id.has_value());
    ASSERT_TRUE(hub->artwork().has_value());
    EXPECT_EQ(hub->artwork()->id, *state.artwork_id);
}

}  // namespace
}  // namespace vesk::agent
