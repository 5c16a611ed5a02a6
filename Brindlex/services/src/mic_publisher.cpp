#include <brindlex/services/mic_publisher.hpp>

#include <chrono>

namespace brindlex {

using namespace std::chrono_literals;

std::vector<TilePublisher::Tick> MicPublisher::ticks() {
    return {{&queue_, 2s, [this] { publishMic(); }}};
}

void MicPublisher::perform(const std::string& /*name*/,
                           const std::optional<std::string>& /*argument*/) {
    queue_.async([this] { toggleMic(); });
}

void MicPublisher::publishMic() {
    if (mic_.muted()) {
        mic_.mute();
    }
    tiles_.publish("mic", {{"available", !mic_.inputDevices().empty()}, {"muted", mic_.muted()}});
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
