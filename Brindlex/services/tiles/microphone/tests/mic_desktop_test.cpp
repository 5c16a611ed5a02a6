// The microphone control against a PulseAudio server of the test's own: its null sources are the
// microphones, and its null sink's monitor must never be touched.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/testing/fixtures.hpp>

#include <brindlex/tiles-doubles/extras_fixture.hpp>

namespace brindlex {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

class MicDesktopTest : public testing::PulseFixture {
  protected:
    MicDesktopTest() : PulseFixture("the microphones") {}

    void SetUp() override {
        PulseFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        devices_ = pulseInputs(connectPulse(server_->address()));
        ASSERT_TRUE(testing::serveMainQueueUntil([&] { return !devices_->devices().empty(); }));
        extras_.emplace(testing::ExtrasOptions{.audio = devices_.get()});
        server_->pactl({"set-source-volume", "mic1", "60%"});
        server_->pactl({"set-source-volume", "one.monitor", "50%"});
    }

    std::string volume(const std::string& source) const {
        return server_->pactl({"get-source-volume", source});
    }
    std::string mute(const std::string& source) const {
        return server_->pactl({"get-source-mute", source});
    }

    // The "mic" tile's publications since the last call, among the other tiles'.
    std::vector<testing::Published> micPublications() {
        auto published = extras_->publications();
        std::erase_if(published, [](const auto& one) { return one.first != "mic"; });
        return published;
    }

    // Waits until the devices have reported `count` changes since `watchReports`. The test's
    // watch is told after the app's, made earlier: the app has heard of each change by then.
    void watchReports() {
        watch_ = devices_->watchDevices([this] { ++reports_; });
    }
    void awaitReports(int count) {
        ASSERT_TRUE(testing::serveMainQueueUntil([&] { return reports_ >= count; }));
        extras_->settle();
    }

    // Waits until the app has heard of every change made so far: the server answers a new look at
    // the devices after its reports of the changes before it, and the app is told of those as
    // they come.
    void awaitChangesHeard() {
        static_cast<void>(devices_->devices());
        extras_->settle();
    }

    std::unique_ptr<AudioDevices> devices_;
    std::optional<testing::Extras> extras_;
    std::atomic<int> reports_{0};
    AudioWatch watch_;
};

TEST_F(MicDesktopTest, MutesEverySourceAndGivesEachItsVolumeBack) {
    extras_->microphone().toggleMic();
    for (const char* source : {"mic1", "mic2"}) {
        EXPECT_THAT(mute(source), HasSubstr("yes")) << source;
        EXPECT_THAT(volume(source), HasSubstr("0 /   0%")) << source;
    }
    EXPECT_EQ(extras_->defaults.object("micMuted"), true);

    // pactl's 60% is 39321 of 65536: given back to the unit.
    extras_->microphone().toggleMic();
    EXPECT_THAT(volume("mic1"), HasSubstr("39321 /  60%"));
    EXPECT_THAT(volume("mic2"), HasSubstr("65536 / 100%"));
    for (const char* source : {"mic1", "mic2"}) {
        EXPECT_THAT(mute(source), HasSubstr("no")) << source;
    }
    EXPECT_EQ(extras_->defaults.object("micSavedVolumes"), nlohmann::json::object());
    EXPECT_THAT(extras_->publications(),
                ::testing::Each(::testing::Field(&testing::Published::first, "mic")));

    // The sink's monitor plays back what the sink plays: no microphone.
    EXPECT_THAT(mute("one.monitor"), HasSubstr("no"));
    EXPECT_THAT(volume("one.monitor"), HasSubstr("32768 /  50%"));
}

// Pulse lets a source go past 100 %: it comes back there, to the unit, not at 100 %.
TEST_F(MicDesktopTest, GivesAnAmplifiedSourceItsVolumeBack) {
    server_->pactl({"set-source-volume", "mic2", "150%"});
    extras_->microphone().toggleMic();
    EXPECT_THAT(volume("mic2"), HasSubstr("0 /   0%"));
    extras_->microphone().toggleMic();
    EXPECT_THAT(volume("mic2"), HasSubstr("98304 / 150%"));
    EXPECT_THAT(volume("mic1"), HasSubstr("39321 /  60%"));
}

TEST_F(MicDesktopTest, MutesASourceLoadedWhileMutedAtTheNextTick) {
    extras_->microphone().toggleMic();
    server_->pactl({"load-module", "module-null-source", "source_name=mic3"});
    server_->pactl({"set-source-volume", "mic3", "40%"});
    EXPECT_THAT(mute("mic3"), HasSubstr("no"));
    awaitChangesHeard();

    extras_->microphone().publishMic();
    EXPECT_THAT(mute("mic3"), HasSubstr("yes"));
    EXPECT_THAT(volume("mic3"), HasSubstr("0 /   0%"));
    const auto saved = extras_->defaults.object("micSavedVolumes").value();
    EXPECT_NEAR(saved.value("mic3", 0.0), 0.4, 0.0001);
    EXPECT_NEAR(saved.value("mic1", 0.0), 0.6, 0.0001);
    EXPECT_THAT(extras_->publications().back(),
                (testing::Published{"mic", {{"available", true}, {"muted", true}}}));

    extras_->microphone().toggleMic();
    EXPECT_THAT(volume("mic3"), HasSubstr("26214 /  40%"));
    EXPECT_THAT(mute("one.monitor"), HasSubstr("no"));
}

// Whether a phone listens or not, a mute holds: a source that another program unmutes, and one
// plugged in meanwhile, are muted again within 2 s.
TEST_F(MicDesktopTest, AMuteHoldsAfterThePhoneHasGone) {
    extras_->extras->setPhonesConnected(true);
    extras_->extras->start();
    extras_->extras->perform("mic.toggle", std::nullopt);
    extras_->settle();
    ASSERT_THAT(mute("mic1"), HasSubstr("yes"));

    extras_->extras->setPhonesConnected(false);
    extras_->settle();
    server_->pactl({"set-source-mute", "mic1", "0"});
    server_->pactl({"set-source-volume", "mic1", "70%"});
    server_->pactl({"load-module", "module-null-source", "source_name=mic3"});
    ASSERT_THAT(mute("mic1"), HasSubstr("no"));
    awaitChangesHeard();

    extras_->clock.advance(2s);
    extras_->settle();
    for (const char* source : {"mic1", "mic2", "mic3"}) {
        EXPECT_THAT(mute(source), HasSubstr("yes")) << source;
        EXPECT_THAT(volume(source), HasSubstr("0 /   0%")) << source;
    }
    // The volume it had when the mute began, not the one set while it was muted.
    EXPECT_NEAR(extras_->defaults.object("micSavedVolumes").value().value("mic1", 0.0), 0.6,
                0.0001);
    EXPECT_THAT(mute("one.monitor"), HasSubstr("no"));
}

// A start in the muted state mutes at once, with no phone connected.
TEST_F(MicDesktopTest, AStartInTheMutedStateMutesWithoutAPhone) {
    extras_->defaults.set("micMuted", true);
    extras_->extras->start();
    extras_->settle();
    for (const char* source : {"mic1", "mic2"}) {
        EXPECT_THAT(mute(source), HasSubstr("yes")) << source;
    }
    EXPECT_THAT(mute("one.monitor"), HasSubstr("no"));
}

TEST_F(MicDesktopTest, TheTileTellsTheStateEvery2sWhileAPhoneIsConnected) {
    extras_->extras->setPhonesConnected(true);
    extras_->extras->start();
    extras_->settle();
    const testing::Published live{"mic", {{"available", true}, {"muted", false}}};
    const testing::Published muted{"mic", {{"available", true}, {"muted", true}}};
    for (const auto& [step, expected] :
         {std::pair{1s, live}, std::pair{2s, live}, std::pair{2s, muted}}) {
        if (expected == muted) {
            extras_->microphone().toggleMic();
            extras_->publications();
        }
        extras_->clock.advance(step);
        extras_->settle();
        EXPECT_THAT(micPublications(), ::testing::ElementsAre(expected));
    }
}

// With a phone connected too, the change is answered itself, before the tile's next tick.
TEST_F(MicDesktopTest, AMuteHoldsOnTheChangeWhileAPhoneIsConnected) {
    extras_->extras->setPhonesConnected(true);
    extras_->extras->start();
    extras_->extras->perform("mic.toggle", std::nullopt);
    extras_->settle();
    watchReports();

    server_->pactl({"set-source-mute", "mic1", "0"});
    server_->pactl({"load-module", "module-null-source", "source_name=mic3"});
    awaitReports(1);
    extras_->clock.advance(250ms);
    extras_->settle();
    for (const char* source : {"mic1", "mic3"}) {
        EXPECT_THAT(mute(source), HasSubstr("yes")) << source;
    }
    EXPECT_THAT(volume("mic3"), HasSubstr("0 /   0%"));
    EXPECT_THAT(micPublications(), ::testing::SizeIs(1));  // the toggle's, no tick's
}

// Muted with no phone, nothing waits on the clock: another program's unmute is answered once, and
// neither the app's own writes nor a change that leaves the microphones muted call for more.
TEST_F(MicDesktopTest, AMuteAnswersEachChangeOnceAndLeavesNothingToWakeFor) {
    extras_->defaults.set("micMuted", true);
    extras_->extras->start();
    extras_->settle();
    watchReports();

    server_->pactl({"set-source-mute", "mic1", "0"});
    awaitReports(1);
    extras_->clock.advance(250ms);
    extras_->settle();
    EXPECT_THAT(mute("mic1"), HasSubstr("yes"));

    // Reported after the events of the app's own writes, which the server sent first.
    server_->pactl({"set-source-volume", "one.monitor", "40%"});
    awaitReports(2);
    EXPECT_THAT(extras_->clock.sleepers(), ::testing::IsEmpty());
    EXPECT_THAT(mute("one.monitor"), HasSubstr("no"));
}

// A server that comes back brings its sources back unmuted: the mute holds on them too.
TEST_F(MicDesktopTest, AMuteHoldsOnAServerThatComesBack) {
    extras_->defaults.set("micMuted", true);
    extras_->extras->start();
    extras_->settle();
    watchReports();

    server_->restart();
    awaitReports(2);  // the sources gone, then back
    extras_->clock.advance(250ms);
    extras_->settle();
    for (const char* source : {"mic1", "mic2"}) {
        EXPECT_THAT(mute(source), HasSubstr("yes")) << source;
    }
    EXPECT_THAT(mute("one.monitor"), HasSubstr("no"));
}

}  // namespace
}  // namespace brindlex
