// The sources as audio devices against a PulseAudio server of the test's own, read back with
// pactl.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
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

// The tests count on the server starting with three sources: mic1, mic2 and one.monitor, the
// monitor of its sink.
class PulseInputsTest : public testing::PulseFixture {
  protected:
    PulseInputsTest() : PulseFixture("the PulseAudio backend") {}

    void SetUp() override {
        PulseFixture::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be checked here
        // before the server is used.
        if (IsSkipped()) {
            return;
        }
        devices_ = pulseInputs(connectPulse(server_->address()));
        // The list fills only while the main queue is served, so each test starts once the first
        // sources are there.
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

    // The device of the source with that name as far as the server's events have told, without
    // a look.
    std::optional<AudioDevices::Device> known(const std::string& name) {
        for (const auto device : devices_->knownDevices()) {
            if (devices_->uid(device) == name) {
                return device;
            }
        }
        return std::nullopt;
    }

    // Whether the source with that name is known, with that volume.
    bool knownAt(const std::string& name, float volume) {
        const auto device = known(name);
        // Comparing floats exactly works for values such as 50%, which is 32768 of 65536 and so
        // exactly 0.5.
        return device && devices_->volume(*device) == volume;
    }

    std::unique_ptr<AudioDevices> devices_;
};

TEST_F(PulseInputsTest, ListsTheSourcesWithInputApartFromTheSinksMonitor) {
    std::vector<std::string> inputs;
    std::vector<std::string> others;
    for (const auto device : devices_->devices()) {
        (devices_->hasInput(device) ? inputs : others).push_back(devices_->uid(device).value());
        // Holds for the monitor as well: only hasInput tells it from the microphones.
        EXPECT_TRUE(devices_->isSettable(device, Property::mute));
        EXPECT_TRUE(devices_->isSettable(device, Property::volume));
    }
    EXPECT_THAT(inputs, UnorderedElementsAre("mic1", "mic2"));
    EXPECT_THAT(others, UnorderedElementsAre("one.monitor"));

    // Seen from the next look on.
    server_->pactl({"load-module", "module-null-source", "source_name=mic3"});
    EXPECT_TRUE(named("mic3"));
    // No source has this index: the queries answer false or nothing instead of failing.
    EXPECT_FALSE(devices_->hasInput(4711));
    EXPECT_EQ(devices_->uid(4711), std::nullopt);
    EXPECT_FALSE(devices_->hasProperty(4711, Property::mute));
}

TEST_F(PulseInputsTest, ReadsAndWritesTheAverageOfTheChannelsKeepingTheirBalance) {
    const auto mic1 = named("mic1").value();
    EXPECT_EQ(devices_->volume(mic1), 1.0f);

    devices_->setVolume(mic1, 0.6f);
    // 0.6 of 65536 is 39321.6, written as 39322, which reads back slightly above 0.6; hence the
    // tolerance.
    EXPECT_NEAR(devices_->volume(mic1).value(), 0.6f, 0.0001f);
    EXPECT_THAT(server_->pactl({"get-source-volume", "mic1"}), HasSubstr("39322 /  60%"));

    server_->pactl({"set-source-volume", "mic1", "100%", "50%"});
    // The average of 1.0 and 0.5. The new look through named() takes in what pactl has just
    // changed.
    EXPECT_EQ(devices_->volume(named("mic1").value()), 0.75f);
    // Half of the 0.75 read before, so each channel is halved: 65536 to 32768 and 32768 to 16384.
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
    // Not capped at 1.0 as the outputs' level is; otherwise an amplified source could not be put
    // back as it was.
    EXPECT_EQ(devices_->volume(mic1), 1.5f);

    // Goes through silence, so that the amplified level has to come from the value given: 1.5
    // times 65536 is 98304.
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
    // Takes a new look, so that the devices have learned of the unmute before the same mute is
    // asked for again. The second write must reach the server although it repeats the first.
    devices_->devices();
    devices_->setMute(mic2, true);
    EXPECT_THAT(server_->pactl({"get-source-mute", "mic2"}), HasSubstr("yes"));
    devices_->setMute(mic2, false);
    EXPECT_THAT(server_->pactl({"get-source-mute", "mic2"}), HasSubstr("no"));
}

TEST_F(PulseInputsTest, KnowsWhatAnotherProgramChangesFromTheServersEvents) {
    std::atomic<int> reports{0};
    // Held in a variable for the whole test, as the watch lasts only as long as the object
    // returned.
    const auto watch = devices_->watchDevices([&] { ++reports; });

    server_->pactl({"set-source-volume", "mic1", "50%"});
    ASSERT_TRUE(testing::serveMainQueueUntil([&] { return knownAt("mic1", 0.5f); }));
    // At least one, as the test does not fix how many reports a single change brings.
    EXPECT_GE(reports, 1);
    server_->pactl({"set-source-mute", "mic1", "1"});
    ASSERT_TRUE(testing::serveMainQueueUntil(
        [&] { return devices_->muted(known("mic1").value()) == true; }));

    // pactl prints the new module's index, which is needed below to unload it again.
    auto module = server_->pactl({"load-module", "module-null-source", "source_name=mic3"});
    ASSERT_TRUE(testing::serveMainQueueUntil([&] { return known("mic3").has_value(); }));
    EXPECT_TRUE(devices_->hasInput(known("mic3").value()));

    // Strips the line end, so "23" and a newline become "23". If nothing but newlines came, npos +
    // 1 wraps to 0 and the text becomes empty.
    module.erase(module.find_last_not_of('\n') + 1);
    server_->pactl({"unload-module", module});
    ASSERT_TRUE(testing::serveMainQueueUntil([&] { return !known("mic3"); }));
    // Back to mic1, mic2 and one.monitor.
    EXPECT_EQ(devices_->knownDevices().size(), 3u);
}

// The app's own writes come back as events like anyone's: they must not be news, or the mute
// that holds would answer its own writes.
TEST_F(PulseInputsTest, DoesNotReportItsOwnWrites) {
    const auto mic1 = named("mic1").value();
    std::atomic<int> reports{0};
    const auto watch = devices_->watchDevices([&] { ++reports; });
    devices_->setMute(mic1, true);
    devices_->setVolume(mic1, 0.0f);
    // Two writes in a row: the event of the first must not bring the known volume back to 0, which
    // the last check would show.
    devices_->setVolume(mic1, 0.5f);

    // The server tells its events in order: once another program's change is reported, those of
    // the writes before it have come.
    server_->pactl({"set-source-volume", "mic2", "30%"});
    ASSERT_TRUE(testing::serveMainQueueUntil([&] { return reports > 0; }));
    // Exactly the change to mic2; a higher count would mean that one of the three writes to mic1
    // was reported.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(devices_->volume(mic1), 0.5f);
}

TEST_F(PulseInputsTest, KnowsNothingWhileTheServerIsAwayAndFollowsItOnceBack) {
    std::mutex mutex;
    std::vector<std::size_t> knownAtReports;
    const auto watch = devices_->watchDevices([&] {
        std::lock_guard lock(mutex);
        // Notes what is known at the moment of each report, so knownDevices() has to work when
        // called from inside the handler.
        knownAtReports.push_back(devices_->knownDevices().size());
    });
    const auto reported = [&] {
        std::lock_guard lock(mutex);
        return knownAtReports;
    };

    server_->restart();
    ASSERT_TRUE(testing::serveMainQueueUntil([&] { return reported().size() == 2; }));
    // One report when the server goes, with nothing known, and one when it is back, with all three
    // sources already in the list rather than one report for each.
    EXPECT_THAT(reported(), ::testing::ElementsAre(0, 3));

    // Its events are followed again.
    server_->pactl({"set-source-volume", "mic2", "50%"});
    EXPECT_TRUE(testing::serveMainQueueUntil([&] { return knownAt("mic2", 0.5f); }));
}

TEST(PulseInputs, HasNoDevicesWithoutAServer) {
    testing::TemporaryFolder folder;
    // The folder is new and empty, so no server can be listening at this path.
    const auto devices = pulseInputs(connectPulse("unix:" + (folder.path() / "none").string()));
    EXPECT_TRUE(devices->devices().empty());
    EXPECT_TRUE(devices->knownDevices().empty());
    // No result to check: the writes only have to return without a server.
    devices->setVolume(0, 0.5f);
    devices->setMute(0, true);
}

}  // namespace
}  // namespace brindlex
