// The default output against a PulseAudio server of the test's own, changed behind the app's back
// with pactl as a user's volume keys or sound settings would.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/testing/fixtures.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using ::testing::HasSubstr;
using testing::serveMainQueueUntil;

// The server's default sink at the start is "one", and one_ holds its index.
class PulseOutputsTest : public testing::PulseFixture {
  protected:
    PulseOutputsTest() : PulseFixture("the PulseAudio backend") {}

    void SetUp() override {
        PulseFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        outputs_ = pulseOutputs(connectPulse(server_->address()));
        // defaultOutput gives noDevice until the connection is up, so it is asked again while the
        // main queue is served.
        ASSERT_TRUE(serveMainQueueUntil(
            [&] { return outputs_->defaultOutput() != AudioOutputs::noDevice; }));
        one_ = outputs_->defaultOutput();
    }

    std::unique_ptr<AudioOutputs> outputs_;
    AudioOutputs::Device one_ = AudioOutputs::noDevice;
};

TEST_F(PulseOutputsTest, ReadsAndWritesTheDefaultSink) {
    EXPECT_EQ(outputs_->volume(one_), 1.0f);
    EXPECT_EQ(outputs_->mute(one_), false);

    outputs_->setVolume(one_, 0.25f);
    // Exact, since 0.25 of 65536 is the whole number 16384.
    EXPECT_EQ(outputs_->volume(one_), 0.25f);
    EXPECT_THAT(server_->pactl({"get-sink-volume", "one"}), HasSubstr("16384 /  25%"));
    outputs_->setMute(one_, true);
    EXPECT_EQ(outputs_->mute(one_), true);
    EXPECT_THAT(server_->pactl({"get-sink-mute", "one"}), HasSubstr("yes"));

    // Past 100% a sink is amplified; the app reads it as full.
    server_->pactl({"set-sink-volume", "one", "150%"});
    EXPECT_EQ(outputs_->volume(one_), 1.0f);

    // An index that no sink has is asked for and not found; noDevice is turned down before any
    // request.
    EXPECT_FALSE(outputs_->volume(4711));
    EXPECT_FALSE(outputs_->mute(AudioOutputs::noDevice));
}

TEST_F(PulseOutputsTest, KeepsTheBalanceBetweenChannels) {
    server_->pactl({"set-sink-volume", "one", "100%", "50%"});
    // The level goes to the loudest channel, left, from 65536 to 32768; right follows from 32768
    // to 16384 and stays at half of it.
    outputs_->setVolume(one_, 0.5f);
    const auto volumes = server_->pactl({"get-sink-volume", "one"});
    EXPECT_THAT(volumes, HasSubstr("front-left: 32768 /  50%"));
    EXPECT_THAT(volumes, HasSubstr("front-right: 16384 /  25%"));
}

TEST_F(PulseOutputsTest, ReportsVolumeAndMuteChangesOnly) {
    std::atomic<int> reports{0};
    const auto watch = outputs_->watchOutput(one_, [&] { ++reports; });
    server_->pactl({"set-sink-volume", "one", "40%"});
    // Each report is awaited before the next change. The watch reads the sink again after an
    // event, so two quick changes could be seen as one.
    ASSERT_TRUE(serveMainQueueUntil([&] { return reports == 1; }));
    server_->pactl({"set-sink-mute", "one", "1"});
    ASSERT_TRUE(serveMainQueueUntil([&] { return reports == 2; }));
    // Suspending and resuming changes the sink but not what the app reads.
    server_->pactl({"suspend-sink", "one", "1"});
    server_->pactl({"suspend-sink", "one", "0"});
    // A real change after the silent ones marks the end: the server sends events in order, so a
    // report for suspending would have come before this one.
    server_->pactl({"set-sink-volume", "one", "45%"});
    ASSERT_TRUE(serveMainQueueUntil([&] { return reports >= 3; }));
    // Gives a surplus report a short time to arrive; the expected outcome is that the wait runs
    // out.
    EXPECT_FALSE(serveMainQueueUntil([&] { return reports > 3; }, std::chrono::milliseconds(200)));
}

TEST_F(PulseOutputsTest, ReportsANewDefaultSinkAndAServerThatComesBack) {
    std::atomic<int> reports{0};
    const auto watch = outputs_->watchDefaultOutput([&] { ++reports; });
    server_->pactl({"load-module", "module-null-sink", "sink_name=two"});
    server_->pactl({"set-default-sink", "two"});
    // One report only, although a sink was also added: the watch compares the default sink's name.
    ASSERT_TRUE(serveMainQueueUntil([&] { return reports == 1; }));
    const auto two = outputs_->defaultOutput();
    EXPECT_NE(two, one_);

    // Gone, then back with its own default sink: two reports, and the reads work again.
    server_->restart();
    // One from before, one when the connection is lost and the name cleared, and one when a name
    // is read again.
    ASSERT_TRUE(serveMainQueueUntil([&] { return reports == 3; }));
    EXPECT_NE(outputs_->defaultOutput(), AudioOutputs::noDevice);
    // Looks the sink up again, as an index from before the restart need not name the same sink
    // afterwards.
    EXPECT_EQ(outputs_->volume(outputs_->defaultOutput()), 1.0f);
}

TEST_F(PulseOutputsTest, StopsReportingOnceTheWatchIsGone) {
    std::atomic<int> reports{0};
    {
        // The watch ends with this block, before anything has changed.
        const auto watch = outputs_->watchOutput(one_, [&] { ++reports; });
    }
    std::atomic<int> later{0};
    // A second watch on the same sink shows when the change has come through; without it, a count
    // of 0 could just mean that the event was still on its way.
    const auto other = outputs_->watchOutput(one_, [&] { ++later; });
    server_->pactl({"set-sink-volume", "one", "30%"});
    ASSERT_TRUE(serveMainQueueUntil([&] { return later == 1; }));
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace brindlex
