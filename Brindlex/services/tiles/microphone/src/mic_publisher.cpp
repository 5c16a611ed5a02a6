#include <brindlex/tiles-microphone/mic_publisher.hpp>

#include <chrono>

namespace brindlex {

using namespace std::chrono_literals;

namespace {

constexpr auto interval = 2s;
// How long a change waits for those that come with it (a slider dragged in a mixer, a device
// that appears with several reports) before the one mute that answers them all. It also bounds
// how often a program that keeps unmuting is answered.
constexpr auto remuteDelay = 250ms;
constexpr auto remuteLeeway = 50ms;

}  // namespace

std::vector<TilePublisher::Tick> MicPublisher::ticks() {
    return {{&queue_, interval, [this] { publishMic(); }}};
}

void MicPublisher::start() {
    watch_ = audio_.watchDevices([this] { queue_.async([this] { devicesChanged(); }); });
    queue_.async([this] {
        if (mic_.muted()) {
            mic_.mute();
        }
    });
}

void MicPublisher::stop() {
    watch_.cancel();
}

void MicPublisher::devicesChanged() {
    // A change that leaves every microphone muted (the app's own mute among them, a monitor's
    // volume) needs no answer: nothing is scheduled for it.
    if (!mic_.muted() || remutePending_ || mic_.holds()) {
        return;
    }
    remutePending_ = true;
    // A new look rather than what is known: the report may come before those of other changes
    // under way. The mute's own writes are not reported, and leave the microphones held.
    remute_ = queue_.once(remuteDelay, remuteLeeway, [this] {
        remutePending_ = false;
        if (mic_.muted()) {
            mic_.mute();
        }
    });
}

void MicPublisher::perform(const std::string& /*name*/,
                           const std::optional<std::string>& /*argument*/) {
    queue_.async([this] { toggleMic(); });
}

void MicPublisher::publishMic() {
    if (mic_.muted()) {
        mic_.holdMute();
    }
    tiles_.publish(tileKey(veskcore::TileKind::mic),
                   {{"available", !mic_.inputDevices().empty()}, {"muted", mic_.muted()}});
}

void MicPublisher::toggleMic() {
    if (mic_.muted()) {
        mic_.unmute();
    } else {
        mic_.mute();
    }
    publishMic();
}

}  // namespace brindlex
