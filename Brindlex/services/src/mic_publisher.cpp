/*
 * Publishes the microphone's state and enforces a mute by repeating it every 2 s. The published
 * tick does this while it runs, and a guard timer takes over when no phone is connected. Both
 * flags and the guard are touched only on the queue, so they need no lock.
 */
#include <brindlex/services/mic_publisher.hpp>

#include <chrono>

namespace brindlex {

using namespace std::chrono_literals;

namespace {

constexpr auto interval = 2s;

}  // namespace

std::vector<TilePublisher::Tick> MicPublisher::ticks() {
    return {{&queue_, interval, {tileKey(veskcore::TileKind::mic)}, [this] { publishMic(); }}};
}

void MicPublisher::start() {
    queue_.async([this] {
        started_ = true;
        updateGuard();
    });
}

void MicPublisher::setPhonesConnected(bool connected) {
    queue_.async([this, connected] {
        phonesConnected_ = connected;
        updateGuard();
    });
}

// Call it after each change to the flags or the mute, as all three decide whether the guard runs.
// A guard already active is kept, so its beat does not restart.
void MicPublisher::updateGuard() {
    if (!started_ || phonesConnected_ || !mic_.muted()) {
        guard_.cancel();
    } else if (!guard_.active()) {
        // At once: a restart in the muted state, or a phone that has just left, may have left a
        // device live.
        guard_ = queue_.timer(0s, interval, 500ms, [this] {
            if (mic_.muted()) {
                mic_.mute();
            }
        });
    }
}

void MicPublisher::perform(const std::string& /*name*/,
                           const std::optional<std::string>& /*argument*/) {
    queue_.async([this] { toggleMic(); });
}

void MicPublisher::publishMic() {
    if (mic_.muted()) {
        mic_.mute();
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
    updateGuard();
}

}  // namespace brindlex
