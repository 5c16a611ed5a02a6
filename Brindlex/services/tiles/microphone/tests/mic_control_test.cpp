// The microphone control on devices in memory, and its tile and toggle.

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/audio-doubles/fake_audio_devices.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/tiles-microphone/mic_control.hpp>

#include <brindlex/tiles-doubles/extras_fixture.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Entry = FakeAudioDevices::Entry;
using Property = AudioDevices::Property;
using Write = FakeAudioDevices::Write;

// Two cases below expect a saved volume under the key "40", which is this id in decimal, so the
// number can't change without them.
constexpr AudioDevices::Device usb = 40;

// A volume of std::nullopt makes a device that has none. Tests also use this for the state they
// expect afterwards, comparing whole entries, so the fields left out here must be the same on both
// sides.
Entry device(std::optional<float> volume, std::optional<bool> mute = false) {
    return Entry{.uid = "usb", .mute = mute, .volume = volume};
}

// A write carries its value as a float whatever the property, so muting is expected as 1.0 and
// unmuting as 0.0.
Write muteWrite(bool muted, AudioDevices::Device on = usb) {
    return {on, Property::mute, muted ? 1.0f : 0.0f};
}

Write volumeWrite(float volume, AudioDevices::Device on = usb) {
    return {on, Property::volume, volume};
}

// Each case puts one device in memory, runs one operation on it and compares the writes, the saved
// volumes and the stored muted state. The numbers show separate limits: 0.0009 is within 0.001 of
// 0 and isn't written, while 0.005 is written down to 0 but is too low to be saved.
TEST(MicControl, MutesAndUnmutesEachDeviceAsItsPropertiesAllow) {
    enum class Operation { mute, unmute };
    struct Case {
        const char* name;
        Entry before;
        // std::nullopt leaves the key unset, which is a different start from an empty object.
        std::optional<json> saved;  // "micSavedVolumes" before
        Operation operation;
        std::vector<Write> writes;
        json savedAfter;
    };
    auto noUid = device(0.6f);
    noUid.uid = std::nullopt;
    auto emptyUid = device(0.6f);
    emptyUid.uid = "";
    // A volume that can't be read can't be compared with its target either, so mute and unmute
    // both write it.
    auto unreadable = device(0.6f);
    unreadable.volumeReadable = false;
    // Neither property can be set, so no write is expected, yet the readable 0.6 is still saved.
    auto fixed = device(0.6f);
    fixed.muteSettable = false;
    fixed.volumeSettable = false;
    auto monitor = device(0.6f);
    monitor.input = false;
    // In the case that mutes again, the device already stands at 0 and the 0.6 saved before has to
    // survive, or unmuting could not bring it back. Where the target is 0.8 and the device reads
    // 0.7995, the difference of 0.0005 is below 0.001, so just the mute is written.
    const Case cases[] = {
        {"a volume of 0.6 is saved",
         device(0.6f),
         std::nullopt,
         Operation::mute,
         {muteWrite(true), volumeWrite(0.0f)},
         {{"usb", 0.6f}}},
        {"0.005 is not saved",
         device(0.005f),
         std::nullopt,
         Operation::mute,
         {muteWrite(true), volumeWrite(0.0f)},
         json::object()},
        {"muting again keeps the first volume and leaves 0 alone",
         device(0.0f, true),
         json{{"usb", 0.6f}},
         Operation::mute,
         {muteWrite(true)},
         {{"usb", 0.6f}}},
        {"within 0.001 of 0 counts as 0",
         device(0.0009f),
         std::nullopt,
         Operation::mute,
         {muteWrite(true)},
         json::object()},
        {"an unreadable volume is not saved but written",
         unreadable,
         std::nullopt,
         Operation::mute,
         {muteWrite(true), volumeWrite(0.0f)},
         json::object()},
        {"a device that lets nothing be set is left alone",
         fixed,
         std::nullopt,
         Operation::mute,
         {},
         {{"usb", 0.6f}}},
        {"a device without volume is muted",
         device(std::nullopt),
         std::nullopt,
         Operation::mute,
         {muteWrite(true)},
         json::object()},
        {"a failing UID is the device id in decimal",
         noUid,
         std::nullopt,
         Operation::mute,
         {muteWrite(true), volumeWrite(0.0f)},
         {{"40", 0.6f}}},
        {"so is an empty one",
         emptyUid,
         std::nullopt,
         Operation::mute,
         {muteWrite(true), volumeWrite(0.0f)},
         {{"40", 0.6f}}},
        {"saved volumes of another kind count as none",
         device(0.6f),
         json{{"usb", "0.3"}},
         Operation::mute,
         {muteWrite(true), volumeWrite(0.0f)},
         {{"usb", 0.6f}}},
        {"a device without input is no microphone",
         monitor,
         std::nullopt,
         Operation::mute,
         {},
         json::object()},
        {"the saved volume comes back",
         device(0.0f, true),
         json{{"usb", 0.6f}},
         Operation::unmute,
         {muteWrite(false), volumeWrite(0.6f)},
         json::object()},
        {"no saved volume gives 0.75",
         device(0.0f, true),
         json::object(),
         Operation::unmute,
         {muteWrite(false), volumeWrite(0.75f)},
         json::object()},
        {"a volume within 0.001 of its target is not written",
         device(0.7995f, true),
         json{{"usb", 0.8f}},
         Operation::unmute,
         {muteWrite(false)},
         json::object()},
        {"an unreadable volume is written",
         unreadable,
         json{{"usb", 0.6f}},
         Operation::unmute,
         {muteWrite(false), volumeWrite(0.6f)},
         json::object()},
        {"saved volumes that are no dictionary count as none",
         device(0.0f, true),
         json{0.6f},
         Operation::unmute,
         {muteWrite(false), volumeWrite(0.75f)},
         json::object()},
        {"an amplified volume is saved as it is",
         device(1.5f),
         std::nullopt,
         Operation::mute,
         {muteWrite(true), volumeWrite(0.0f)},
         {{"usb", 1.5f}}},
        {"and comes back as it was",
         device(0.0f, true),
         json{{"usb", 1.5}},
         Operation::unmute,
         {muteWrite(false), volumeWrite(1.5f)},
         json::object()},
        {"a stored volume past any float is taken as the largest",
         device(0.0f, true),
         json{{"usb", 1e300}},
         Operation::unmute,
         {muteWrite(false), volumeWrite(std::numeric_limits<float>::max())},
         json::object()},
    };
    // The fakes are made anew for each case, so no saved volume or write carries over to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUserDefaults defaults;
        FakeAudioDevices devices;
        devices.set(usb, c.before);
        if (c.saved) {
            defaults.set("micSavedVolumes", *c.saved);
        }
        Settings settings(defaults);
        MicControl mic(settings, devices);
        if (c.operation == Operation::mute) {
            mic.mute();
        } else {
            mic.unmute();
        }
        // Vectors compare element by element, so the order counts too: the mute comes before the
        // volume. An empty list asserts that the device was not touched.
        EXPECT_EQ(devices.takeWrites(), c.writes);
        // The lookup gives an optional, so an expected empty object means that one is stored; a
        // missing key would fail. The floats are compared without tolerance.
        EXPECT_EQ(defaults.object("micSavedVolumes"), c.savedAfter);
        // The muted state is stored even when no device could be written, as with the fixed device
        // and the one without input.
        EXPECT_EQ(defaults.object("micMuted"), json(c.operation == Operation::mute));
    }
}

// Two devices with different volumes show that each gets its own back, not a shared one.
TEST(MicControl, RestoresEachDeviceAfterAMuteAndUnmute) {
    FakeUserDefaults defaults;
    FakeAudioDevices devices;
    devices.set(usb, device(0.6f));
    devices.set(7, {.uid = "headset", .mute = true, .volume = 0.3f});
    Settings settings(defaults);
    MicControl mic(settings, devices);
    mic.mute();
    // By now both volumes are 0. A second mute that saved them again would lose the 0.6 and 0.3
    // checked below.
    mic.mute();
    EXPECT_EQ(devices.entry(usb), device(0.0f, true));
    mic.unmute();
    EXPECT_EQ(devices.entry(usb), device(0.6f, false));
    // The headset was muted before the first mute and still ends unmuted: the volume is restored,
    // the earlier mute is not.
    EXPECT_EQ(devices.entry(7), Entry({.uid = "headset", .mute = false, .volume = 0.3f}));
}

// The tile through the router, which the fixture gives devices in memory.
TEST(MicTile, TellsWhetherThereIsAMicrophoneAndWhetherItIsMuted) {
    // publishMic and toggleMic are called directly on the test's thread, so their publications can
    // be read without settling the queue.
    testing::Extras x;
    x.microphone().publishMic();
    EXPECT_THAT(x.publications(),
                ElementsAre(testing::Published{"mic", {{"available", false}, {"muted", false}}}));

    // Without a microphone the toggle still switches.
    x.microphone().toggleMic();
    EXPECT_THAT(x.publications(),
                ElementsAre(testing::Published{"mic", {{"available", false}, {"muted", true}}}));

    // A device without input must not make the tile available, and although the state is muted by
    // now, the hold in publishMic must pass it by.
    x.audio.set(3, {.uid = "one.monitor", .input = false, .mute = false, .volume = 1.0f});
    x.microphone().publishMic();
    EXPECT_THAT(x.publications(),
                ElementsAre(testing::Published{"mic", {{"available", false}, {"muted", true}}}));
    // No writes were taken earlier in this test, so this covers the toggle as well as the
    // publications.
    EXPECT_THAT(x.audio.takeWrites(), IsEmpty());
}

TEST(MicTile, MutesADevicePluggedInWhileMutedAtTheNextTick) {
    testing::Extras x;
    x.audio.set(usb, device(0.6f));
    x.microphone().toggleMic();
    // Drops what the toggle wrote and published, so that the checks below see the tick's work
    // alone.
    x.audio.takeWrites();
    x.publications();

    x.audio.set(8, {.uid = "webcam", .mute = false, .volume = 0.4f});
    // 2 s is the microphone tile's interval. Its tick runs publishMic, which holds the mute before
    // it publishes.
    x.tick(2s);
    // The first device is told to mute again though it is muted already, but its volume of 0 needs
    // no write. The new one gets both.
    EXPECT_THAT(x.audio.takeWrites(),
                ElementsAre(muteWrite(true), muteWrite(true, 8), volumeWrite(0.0f, 8)));
    // The new volume joins the saved ones; the 0.6 from the toggle isn't replaced by the 0 the
    // device has now.
    EXPECT_EQ(x.defaults.object("micSavedVolumes"), json({{"usb", 0.6f}, {"webcam", 0.4f}}));
    // Other publishers tick every 2 s too, so the microphone's tile is looked for among the rest.
    const auto published = x.publications();
    EXPECT_THAT(published, ::testing::Contains(
                               testing::Published{"mic", {{"available", true}, {"muted", true}}}));
}

// The devices report from a thread of their own; the mute answers on the extras queue, a little
// later and once, and a change that leaves the microphones muted wakes nothing.
TEST(MicTile, AMuteAnswersTheDevicesReportsWithoutAPhone) {
    testing::Extras x;
    // Set before start(), which mutes at once if it finds this state.
    x.defaults.set("micMuted", true);
    x.audio.set(usb, device(0.0f, true));
    x.extras->start();
    x.settle();
    // Drops the writes of the mute made by start().
    x.audio.takeWrites();

    // Joining makes sure the change has been made before the queue is settled.
    std::thread([&] { x.audio.set(8, {.uid = "webcam", .mute = false, .volume = 0.4f}); }).join();
    x.settle();
    // The report has been handled, but it only scheduled the mute, which waits 250 ms on the
    // test's clock.
    EXPECT_THAT(x.audio.takeWrites(), IsEmpty());
    x.clock.advance(250ms);
    x.settle();
    EXPECT_THAT(x.audio.takeWrites(),
                ElementsAre(muteWrite(true), muteWrite(true, 8), volumeWrite(0.0f, 8)));

    // The microphones are still held muted, so devicesChanged returns before it schedules
    // anything. No sleeper on the clock confirms it.
    x.audio.set(9, {.uid = "one.monitor", .input = false, .mute = false, .volume = 1.0f});
    x.settle();
    EXPECT_THAT(x.clock.sleepers(), IsEmpty());
    EXPECT_THAT(x.audio.takeWrites(), IsEmpty());
}

// perform() only queues the toggle, so the test has to settle before it looks at the result.
TEST(MicTile, ThePhonesToggleSwitchesOnTheExtrasQueueAndPublishesOnce) {
    testing::Extras x;
    x.audio.set(usb, device(0.6f));
    std::vector<bool> onExtrasQueue;
    x.connect({.publish = [&](const std::string& key, const std::string& text) {
        EXPECT_EQ(key, "mic");
        EXPECT_EQ(json::parse(text), json({{"available", true}, {"muted", true}}));
        // Records one entry per publication, so the single true expected below checks both the
        // queue and the count.
        onExtrasQueue.push_back(x.queue().isCurrent());
    }});
    x.extras->perform("mic.toggle", std::nullopt);
    x.settle();
    EXPECT_THAT(onExtrasQueue, ElementsAre(true));
    EXPECT_EQ(x.audio.entry(usb), device(0.0f, true));
}

}  // namespace
}  // namespace brindlex
