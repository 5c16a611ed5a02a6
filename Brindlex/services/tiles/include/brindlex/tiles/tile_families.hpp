#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <brindlex/audio/audio_devices.hpp>
#include <brindlex/desktop/display_power.hpp>
#include <brindlex/desktop/gpu_monitor.hpp>
#include <brindlex/desktop/input_poster.hpp>
#include <brindlex/desktop/power_sources.hpp>
#include <brindlex/desktop/workspace.hpp>
#include <brindlex/pictures/picture_reader.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/service-interfaces/launcher_apps.hpp>
#include <brindlex/service-interfaces/switch_tiles.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/tiles-developer/git_reader.hpp>

namespace brindlex {

// What the tile families stand on, the program's real objects or a test's or benchmark's doubles;
// each family is made with only its own of them. Each outlives the extras router.
struct TileFamilyParts {
    Settings& settings;
    const Clock& clock;
    const GpuMonitor& gpu;
    const PowerSources& power;
    AudioDevices& audio;
    DisplaySleep& displaySleep;
    ScreenSaver& screenSaver;
    const InputPoster& poster;
    const CommandRunner& commands;
    GitReader& git;
    // Where gh is looked for.
    std::span<const std::string_view> ghLocations;
    Workspace& workspace;
    PictureReader& pictures;
};

// The families made: their publishers, in the order of their timers and allowed actions, for the
// extras router; and the two that the controller and the launcher settings change, owned by the
// router with the others.
struct TileFamilies {
    std::vector<std::unique_ptr<TilePublisher>> publishers;
    SwitchTiles* switches = nullptr;
    LauncherApps* launcher = nullptr;

    template <class Publisher, class... Arguments>
    Publisher& add(Arguments&&... arguments) {
        auto publisher = std::make_unique<Publisher>(std::forward<Arguments>(arguments)...);
        auto& made = *publisher;
        publishers.push_back(std::move(publisher));
        return made;
    }
};

// The one list of the tile families, on the router's queues.
TileFamilies makeTileFamilies(const TileFamilyParts& parts, const TileQueues& on);

}  // namespace brindlex
