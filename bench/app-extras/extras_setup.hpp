#pragma once

#include <string>

#include <brindlex/desktop/gpu_monitor.hpp>
#include <brindlex/desktop/script_runner.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/developer_tiles.hpp>
#include <brindlex/services/mac_extras.hpp>
#include <brindlex/sysfs-power/sysfs_power_sources.hpp>

namespace extras_bench {

// The parts a benchmark gives the extras handler; the rest is the system's, as in the app.
struct Parts {
    brindlex::Settings& settings;
    brindlex::DispatchQueue& main;
    brindlex::InputPoster& poster;
    brindlex::Workspace& workspace;
    brindlex::PowerSources& power = brindlex::systemPowerSources();
    brindlex::AudioDevices& audio;
    std::string gitReader = brindlex::gitReaderPath();
};

// The system's clock, processes, scripting and GPU figures, and gh where Debian puts it.
inline brindlex::MacExtras::Dependencies extrasDependencies(const Parts& parts) {
    return {
        .settings = parts.settings,
        .main = parts.main,
        .clock = brindlex::systemClock(),
        .poster = parts.poster,
        .workspace = parts.workspace,
        .processes = brindlex::systemProcessRunner(),
        .scripts = brindlex::systemScriptRunner(),
        .gpu = brindlex::systemGpuMonitor(),
        .power = parts.power,
        .audio = parts.audio,
        .ghLocations = brindlex::ghLocations,
        .gitReader = parts.gitReader,
    };
}

}  // namespace extras_bench
