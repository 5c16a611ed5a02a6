/*
 * Publishes every 2 s whether remote input and phone prompts are on.
 */
#include <brindlex/services/input_publisher.hpp>

#include <chrono>

namespace brindlex {

using namespace std::chrono_literals;

std::vector<TilePublisher::Tick> InputPublisher::ticks() {
    return {{&queue_, 2s, [this] {
                 publishInput();
                 publishPrompts();
             }}};
}

// Sent as two members because RemoteInput takes events only when both hold: the setting is on and
// the poster is trusted.
void InputPublisher::publishInput() {
    tiles_.publish(std::string(inputKey),
                   {{"enabled", settings_.remoteInputEnabled()}, {"trusted", poster_.trusted()}});
}

void InputPublisher::publishPrompts() {
    tiles_.publish(std::string(promptsKey), {{"enabled", settings_.phonePromptsEnabled()}});
}

}  // namespace brindlex
