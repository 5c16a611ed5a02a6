#pragma once

#include <brindlex/desktop-doubles/fake_display_power.hpp>
#include <brindlex/desktop/unsupported_script_runner.hpp>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/extras_router.hpp>
#include <brindlex/services/remote_input.hpp>
#include <brindlex/sysfs/sysfs_gpu_monitor.hpp>
#include <brindlex/sysfs/sysfs_power_sources.hpp>
#include <brindlex/tiles-developer-doubles/fake_git_reader.hpp>
#include <brindlex/tiles/tile_families.hpp>

namespace extras_bench {

// What the app gives the handler on this system and a benchmark needs no other of: real
// processes, no scripting, the kernel's power supplies, DRM cards and thermal zones.
struct SystemParts {
    brindlex::SpawnProcessRunner processes;
    brindlex::UnsupportedScriptRunner scripts;
    brindlex::SysfsGpuMonitor gpu;
    brindlex::SysfsPowerSources power;
};
inline SystemParts systemParts;

// The parts a benchmark gives the extras router; the rest is the system's, as in the app.
struct Parts {
    brindlex::Settings& settings;
    brindlex::DispatchQueue& main;
    brindlex::InputPoster& poster;
    brindlex::RemoteInput& remoteInput;
    brindlex::Workspace& workspace;
    brindlex::PowerSources& power = systemParts.power;
    brindlex::AudioDevices& audio;
    // What the git tile reads repositories with; none: nothing, for a benchmark without git ticks.
    brindlex::GitReader* git = nullptr;
};

// The phone's display actions, which no benchmark runs.
inline brindlex::FakeDisplaySleep unusedDisplaySleep;
inline brindlex::FakeScreenSaver unusedScreenSaver;
inline brindlex::FakeGitReader unusedGit;
inline const brindlex::CommandRunner commands(brindlex::toolLimits.exit, brindlex::toolLimits.read,
                                              systemParts.processes);

// The system's clock, processes, scripting and GPU figures, and gh where Debian puts it.
inline brindlex::ExtrasRouter::Dependencies extrasDependencies(const Parts& parts) {
    return {
        .settings = parts.settings,
        .main = parts.main,
        .clock = brindlex::systemClock(),
        .processes = systemParts.processes,
        .scripts = systemParts.scripts,
        .pictures = brindlex::sharedPictureReader(),
        .remoteInput = parts.remoteInput,
        .makeTileFamilies =
            [parts](const brindlex::TileQueues& on) {
                return brindlex::makeTileFamilies(
                           {.settings = parts.settings,
                            .clock = brindlex::systemClock(),
                            .gpu = systemParts.gpu,
                            .power = parts.power,
                            .audio = parts.audio,
                            .displaySleep = unusedDisplaySleep,
                            .screenSaver = unusedScreenSaver,
                            .poster = parts.poster,
                            .commands = commands,
                            .git = parts.git != nullptr ? *parts.git : unusedGit,
                            .ghLocations = brindlex::ghLocations,
                            .workspace = parts.workspace,
                            .pictures = brindlex::sharedPictureReader()},
                           on)
                    .publishers;
            },
    };
}

// The router's family of that publisher's type, for a benchmark that runs one's work itself.
template <class Publisher>
Publisher& family(brindlex::ExtrasRouter& extras) {
    return brindlex::TestAccess<brindlex::ExtrasRouter>::family<Publisher>(extras);
}

}  // namespace extras_bench
