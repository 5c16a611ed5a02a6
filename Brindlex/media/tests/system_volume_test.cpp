/*
 * Checks that SystemVolume reads, writes and follows the default audio output, with outputs kept
 * in memory. The fixture makes one device the default and starts the volume. Tests then change the
 * outputs directly and compare what the volume or the device holds. Reports of a change come
 * through the main queue, so a test that counts them has to serve the queue until the count is
 * reached. The later tests build their own volume, for a default that arrives during start() and
 * for a volume destroyed with a report still queued.
 */
#include <atomic>
#include <utility>

#include <gtest/gtest.h>

#include <brindlex/audio-doubles/fake_audio_outputs.hpp>
#include <brindlex/media/system_volume.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using testing::serveMainQueueUntil;
using Output = FakeAudioOutputs::Output;

class SystemVolumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        speakers_ = outputs_.add({0.5f, false});
        // Made the default before start(), so that the counts in the tests begin with their own
        // first change.
        outputs_.makeDefault(speakers_);
        volume_.onChange = [this] {
            EXPECT_TRUE(mainQueue().isCurrent());
            ++changes_;
        };
        volume_.start();
    }

    FakeAudioOutputs outputs_;
    SystemVolume volume_{outputs_, mainQueue()};
    AudioOutputs::Device speakers_ = AudioOutputs::noDevice;
    std::atomic<int> changes_{0};
};

TEST_F(SystemVolumeTest, ClampsAndUnmutesOnlyAboveZero) {
    struct Case {
        Output before;
        float set;
        Output after;
    };
    // Each row is the device before, the volume set and the device after. 1.7 ends at 1.0, and
    // -0.2 at 0.0 with the mute kept; 0.4 lifts the mute. A control the device lacks stays absent,
    // and without a volume control nothing changes.
    const Case cases[] = {
        {{0.5f, false}, 1.7f, {1.0f, false}},
        {{0.5f, true}, -0.2f, {0.0f, true}},
        {{0.5f, true}, 0.4f, {0.4f, false}},
        {{0.5f, std::nullopt}, 0.4f, {0.4f, std::nullopt}},
        {{std::nullopt, false}, 0.4f, {std::nullopt, false}},
    };
    for (const auto& c : cases) {
        outputs_.change(speakers_, c.before);
        volume_.setVolume(c.set);
        EXPECT_EQ(outputs_.output(speakers_), c.after) << c.set;
    }
}

TEST_F(SystemVolumeTest, ReadsWhatTheDeviceHas) {
    outputs_.change(speakers_, {0.25f, true});
    EXPECT_EQ(volume_.volume(), 0.25f);
    EXPECT_TRUE(volume_.muted());
    outputs_.change(speakers_, {std::nullopt, std::nullopt});
    // A missing volume is passed on as none, while a missing mute reads as plain false.
    EXPECT_EQ(volume_.volume(), std::nullopt);
    EXPECT_FALSE(volume_.muted());
}

TEST_F(SystemVolumeTest, TogglesTheMuteBackAndForth) {
    volume_.toggleMute();
    EXPECT_TRUE(volume_.muted());
    volume_.toggleMute();
    EXPECT_FALSE(volume_.muted());
}

TEST_F(SystemVolumeTest, FollowsTheDefaultOutput) {
    outputs_.change(speakers_, {0.3f, false});
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes_ == 1; }));

    const auto headphones = outputs_.add({0.8f, true});
    outputs_.makeDefault(headphones);
    // Switching devices counts as one change by itself, though neither device was altered.
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes_ == 2; }));
    EXPECT_EQ(volume_.volume(), 0.8f);
    EXPECT_TRUE(volume_.muted());

    outputs_.change(headphones, {0.9f, true});
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes_ == 3; }));
    // The device left behind is no longer reported.
    outputs_.change(speakers_, {0.1f, false});
    outputs_.change(headphones, {0.9f, false});
    // With `>=` the wait also ends when a stray report takes the count past four; the next check
    // then insists on exactly four.
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes_ >= 4; }));
    EXPECT_EQ(changes_, 4);

    outputs_.makeDefault(AudioOutputs::noDevice);
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes_ == 5; }));
    EXPECT_EQ(volume_.volume(), std::nullopt);
    volume_.toggleMute();  // no device: nothing to write to
    EXPECT_EQ(outputs_.output(headphones), (Output{0.9f, false}));
}

// Outputs whose default comes just after the first look at it, as a sound server's does when its
// connection is made while the volume starts.
class ArrivingDefault final : public AudioOutputs {
  public:
    ArrivingDefault(FakeAudioOutputs& outputs, Device arriving)
        : outputs_(outputs), arriving_(arriving) {}

    Device defaultOutput() override {
        // Read before the switch below, so the caller gets an answer that is already out of date
        // when it returns.
        const Device seen = outputs_.defaultOutput();
        // The exchange leaves noDevice behind, so only the first call switches the default.
        if (const Device arriving = std::exchange(arriving_, noDevice); arriving != noDevice) {
            outputs_.makeDefault(arriving);
        }
        return seen;
    }
    std::optional<float> volume(Device device) override { return outputs_.volume(device); }
    std::optional<bool> mute(Device device) override { return outputs_.mute(device); }
    void setVolume(Device device, float volume) override { outputs_.setVolume(device, volume); }
    void setMute(Device device, bool muted) override { outputs_.setMute(device, muted); }
    AudioWatch watchDefaultOutput(Handler handler) override {
        return outputs_.watchDefaultOutput(std::move(handler));
    }
    AudioWatch watchOutput(Device device, Handler handler) override {
        return outputs_.watchOutput(device, std::move(handler));
    }

  private:
    FakeAudioOutputs& outputs_;
    Device arriving_;
};

TEST(SystemVolume, FollowsADefaultOutputThatComesWhileItStarts) {
    FakeAudioOutputs memory;
    ArrivingDefault outputs(memory, memory.add({0.4f, false}));
    SystemVolume volume(outputs, mainQueue());
    int changes = 0;
    volume.onChange = [&] { ++changes; };
    volume.start();
    // The switch happens inside start()'s own look at the default. A volume that missed it would
    // keep no device, and this wait would fail.
    ASSERT_TRUE(serveMainQueueUntil([&] { return changes == 1; }));
    EXPECT_EQ(volume.volume(), 0.4f);
}

TEST(SystemVolume, ReportsNothingOnceGone) {
    FakeAudioOutputs outputs;
    const auto device = outputs.add({0.5f, false});
    outputs.makeDefault(device);
    int changes = 0;
    {
        SystemVolume volume(outputs, mainQueue());
        volume.onChange = [&] { ++changes; };
        volume.start();
        outputs.change(device, {0.6f, false});  // reported to the main queue, not served yet
    }
    outputs.change(device, {0.7f, false});
    int served = 0;
    // Queued behind the volume's report, so once this has run, the report has had its turn and
    // must have been dropped.
    mainQueue().async([&] { ++served; });
    ASSERT_TRUE(serveMainQueueUntil([&] { return served == 1; }));
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace brindlex
