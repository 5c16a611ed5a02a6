// The sources as audio devices against a PulseAudio server of the test's own, read back with
// pactl.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/testing/fixtures.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Property = AudioDevices::Property;

class PulseInputsTest : public testing::PulseFixture {
  protected:
    PulseInputsTest() : PulseFixture("the PulseAudio backend") {}

    void SetUp() override {
        PulseFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        devices_ = pulseInputs(connectPulse(server_->address()));
        ASSERT_TRUE(testing::serveMainQueueUntil([&] { return !devices_->devices().empty(); }));
    }

    // The device of the source with that name, from a new look at the server.
    std::optional<AudioDevices::Device> named(const std::string& name) {
        for (const auto device : devices_->devices()) {
            if (devices_->uid(device) == name) {
                return device;
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<AudioDevices> devices_;
};

TEST_F(PulseInputsTest, ListsTheSourcesWithInputApartFromTheSinksMonitor) {
    std::vector<std::string> inputs;
    std::vector<std::string> others;
    for (const auto device : devices_->devices()) {
        (devices_->hasInput(device) ? inputs : others).push_back(devices_->uid(device).value());
        EXPECT_TRUE(devices_->isSettable(device, Property::mute));
        EXPECT_TRUE(devices_->isSettable(device, Property::volume));
    }
    EXPECT_THAT(inputs, UnorderedElementsAre("mic1", "mic2"));
    EXPECT_THAT(others, UnorderedElementsAre("one.monitor"));

    // Seen from the next look on.
    server_->pactl({"load-module", "module-null-source", "source_name=mic3"});
    EXPECT_TRUE(named("mic3"));
    EXPECT_FALSE(devices_->hasInput(4711));
    EXPECT_EQ(devices_->uid(4711), std::nullopt);
    EXPECT_FALSE(devices_->hasProperty(4711, Property::mute));
}

TEST_F(PulseInputsTest, ReadsAndWritesTheAverageOfTheChannelsKeepingTheirBalance) {
    const auto mic1 = named("mic1").value();
    EXPECT_EQ(devices_->volume(mic1), 1.0f);

    devices_->setVolume(mic1, 0.6f);
    EXPECT_NEAR(devices_->volume(mic1).value(), 0.6f, 0.0001f);
    EXPECT_THAT(server_->pactl({"get-source-volume", "mic1"}), HasSubstr("39322 /  60%"));

    server_->pactl({"set-source-volume", "mic1", "100%", "50%"});
    EXPECT_EQ(devices_->volume(named("mic1").value()), 0.75f);
    devices_->setVolume(mic1, 0.375f);
    const auto volumes = server_->pactl({"get-source-volume", "mic1"});
    EXPECT_THAT(volumes, HasSubstr("front-left: 32768 /  50%"));
    EXPECT_THAT(volumes, HasSubstr("front-right: 16384 /  25%"));

    // Silent channels have no balance left to keep.
    devices_->setVolume(mic1, 0.0f);
    devices_->setVolume(mic1, 0.5f);
    const auto even = server_->pactl({"get-source-volume", "mic1"});
    EXPECT_THAT(even, HasSubstr("front-left: 32768 /  50%"));
    EXPECT_THAT(even, HasSubstr("front-right: 32768 /  50%"));
}

TEST_F(PulseInputsTest, ReadsAnAmplifiedSourceAsItIsAndWritesItBackToTheUnit) {
    server_->pactl({"set-source-volume", "mic1", "150%"});
    const auto mic1 = named("mic1").value();
    EXPECT_EQ(devices_->volume(mic1), 1.5f);

    devices_->setVolume(mic1, 0.0f);
    devices_->setVolume(mic1, 1.5f);
    EXPECT_THAT(server_->pactl({"get-source-volume", "mic1"}),
                HasSubstr("front-left: 98304 / 150%"));

    // No further than the server's maximum.
    devices_->setVolume(mic1, 1e9f);
    EXPECT_THAT(server_->pactl({"get-source-volume", "mic1"}),
                HasSubstr("front-left: 2147483647 /"));
}

TEST_F(PulseInputsTest, MutesOneSourceOnlyAndAgainOnceUnmutedElsewhere) {
    const auto mic2 = named("mic2").value();
    devices_->setMute(mic2, true);
    EXPECT_THAT(server_->pactl({"get-source-mute", "mic2"}), HasSubstr("yes"));
    EXPECT_THAT(server_->pactl({"get-source-mute", "mic1"}), HasSubstr("no"));

    server_->pactl({"set-source-mute", "mic2", "0"});
    devices_->devices();
    devices_->setMute(mic2, true);
    EXPECT_THAT(server_->pactl({"get-source-mute", "mic2"}), HasSubstr("yes"));
    devices_->setMute(mic2, false);
    EXPECT_THAT(server_->pactl({"get-source-mute", "mic2"}), HasSubstr("no"));
}

TEST(PulseInputs, HasNoDevicesWithoutAServer) {
    testing::TemporaryFolder folder;
    const auto devices = pulseInputs(connectPulse("unix:" + (folder.path() / "none").string()));
    EXPECT_TRUE(devices->devices().empty());
    devices->setVolume(0, 0.5f);
    devices->setMute(0, true);
}

}  // namespace
}  // namespace brindlex
