/*
 * Publishes the two switch tiles, both on one 2 s tick and each alone through its own method.
 * Values are read anew at every call, so nothing here can go stale between ticks.
 */
#include <brindlex/tiles-switches/switches_publisher.hpp>

#include <chrono>

namespace brindlex {

using namespace std::chrono_literals;

std::vector<TilePublisher::Tick> SwitchesPublisher::ticks() {
    return {{&queue_, 2s, [this] {
                 publishInput();
                 publishPrompts();
             }}};
}

void SwitchesPublisher::publishInput() {
    tiles_.publish(std::string(inputKey),
                   {{"enabled", settings_.remoteInputEnabled()}, {"trusted", poster_.trusted()}});
}

void SwitchesPublisher::publishPrompts() {
    tiles_.publish(std::string(promptsKey), {{"enabled", settings_.phonePromptsEnabled()}});
}

}  // namespace brindlex
