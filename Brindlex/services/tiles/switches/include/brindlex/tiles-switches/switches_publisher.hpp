#pragma once

#include <string_view>
#include <vector>

#include <brindlex/desktop/input_poster.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/service-interfaces/switch_tiles.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>

namespace brindlex {

// The switches' tiles: "input" (whether remote input is on, and whether the desktop lets the app
// post input) and "prompts" (whether the phone may type prompts), every 2 s on `queue`
// ("vesk.extras"), and from the main thread when their switches change.
class SwitchesPublisher final : public TilePublisher, public SwitchTiles {
  public:
    // Each outlives this.
    SwitchesPublisher(const Settings& settings, const InputPoster& poster, SerialQueue& queue,
                      const TileSink& tiles)
        : settings_(settings), poster_(poster), queue_(queue), tiles_(tiles) {}

    // The switches' own keys, which name no tile kind of the layouts.
    static constexpr std::string_view inputKey = "input";
    static constexpr std::string_view promptsKey = "prompts";

    std::vector<Tick> ticks() override;

    void publishInput() override;
    void publishPrompts() override;

  private:
    const Settings& settings_;
    const InputPoster& poster_;
    SerialQueue& queue_;
    const TileSink& tiles_;
};

}  // namespace brindlex
