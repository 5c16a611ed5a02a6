#pragma once

#include <span>
#include <string_view>

#include <brindlex/audio/audio_devices.hpp>
#include <brindlex/desktop/display_power.hpp>
#include <brindlex/desktop/gpu_monitor.hpp>
#include <brindlex/desktop/input_poster.hpp>
#include <brindlex/desktop/power_sources.hpp>
#include <brindlex/desktop/workspace.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/developer_publisher.hpp>
#include <brindlex/services/git_reader.hpp>
#include <brindlex/services/launcher_publisher.hpp>
#include <brindlex/services/mac_extras.hpp>
#include <brindlex/services/mic_publisher.hpp>
#include <brindlex/services/system_publisher.hpp>

namespace brindlex {

// What the program's tile families stand on, as a test or benchmark gives them; each outlives the
// extras handler.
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

// The publishers made, for a test to run one's work at once.
struct MadeTileFamilies {
    SystemPublisher* system = nullptr;
    MicPublisher* microphone = nullptr;
    DeveloperPublisher* developer = nullptr;
    LauncherPublisher* launcher = nullptr;
};

// The program's tile families in its order, on those parts; `made` is filled in.
MacExtras::TileFamilies makeTileFamilies(const TileFamilyParts& parts, const TileQueues& on,
                                         MadeTileFamilies& made);

}  // namespace brindlex
