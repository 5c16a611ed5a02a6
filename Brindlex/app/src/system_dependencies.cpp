/*
 * Chooses the concrete desktop implementations that the app's services run on, and gathers them
 * into the Dependencies of each. The builders draw on the same accessors for settings, main queue,
 * processes and workspace, so a backend is swapped here and not in the services. Objects that
 * belong to one controller, such as its login item, are made afresh in the call.
 */
#include "system_dependencies.hpp"

#include <QSysInfo>

#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/autostart/autostart_login_item.hpp>
#include <brindlex/bonjour/bonjour_advertiser.hpp>
#include <brindlex/desktop/gpu_monitor.hpp>
#include <brindlex/desktop/script_runner.hpp>
#include <brindlex/gio-workspace/gio_workspace.hpp>
#include <brindlex/media/player_platform.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/runtime/never_destroyed.hpp>
#include <brindlex/runtime/resources.hpp>
#include <brindlex/runtime/settings_defaults.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/developer_tiles.hpp>
#include <brindlex/sysfs-power/sysfs_power_sources.hpp>
#include <brindlex/x11-input/xtest_input_poster.hpp>

namespace brindlex {

// The four builders below take their settings from here, and hold them by a reference that needs
// no owner.
Settings& appSettings() {
    return neverDestroyed<Settings>(standardUserDefaults());
}

// Designated initializers have to follow the order in which the struct declares its fields, so a
// new entry goes in at its declared place. The git reader's path is worked out during this call.
MacExtras::Dependencies extrasDependencies() {
    return {
        .settings = appSettings(),
        .main = mainQueue(),
        .clock = systemClock(),
        .poster = systemInputPoster(),
        .workspace = systemWorkspace(),
        .processes = systemProcessRunner(),
        .scripts = systemScriptRunner(),
        .gpu = systemGpuMonitor(),
        .power = systemPowerSources(),
        .audio = systemAudioDevices(),
        .ghLocations = ghLocations,
        .gitReader = gitReaderPath(),
    };
}

// Application names are looked up through the same workspace that the extras use.
MediaMonitor::Dependencies mediaDependencies() {
    return {
        .resources = resourceFolder(),
        .settings = appSettings(),
        .processes = systemProcessRunner(),
        .audio = systemAudioOutputs(),
        .scripts = systemScriptRunner(),
        .applications = systemRunningApplications(),
        .notifications = systemPlayerNotifications(),
        .downloader = systemArtworkDownloader(),
        .applicationNames = workspaceApplicationNames(systemWorkspace()),
        .main = mainQueue(),
        .clock = systemClock(),
    };
}

// Takes over the caller's two shared pointers by moving them in. The login item gets the path of
// the executable running now, and the secure store is opened under the bundle identifier, so
// changing that identifier changes the store's name too.
AgentController::Dependencies controllerDependencies(std::shared_ptr<MediaService> media,
                                                     std::shared_ptr<ExtrasService> extras) {
    return {
        .core = bindingsCore(),
        .store = veskcore::SecureStore(std::string(bundleIdentifier)),
        .settings = appSettings(),
        .main = mainQueue(),
        .loginItem = std::make_unique<AutostartLoginItem>(runningExecutable().string()),
        .media = std::move(media),
        .extras = std::move(extras),
        .advertise = [](std::string_view name, std::string_view type,
                        std::uint16_t port) -> std::unique_ptr<Advertisement> {
            // Runs only when an advertisement is asked for, since the port is an argument; the
            // caller owns what it returns.
            return BonjourAdvertiser::create(name, type, port);
        },
        .bundle = mainBundle(),
        .hostName = QSysInfo::machineHostName().toStdString(),
    };
}

// `extras` is borrowed, so the caller keeps it alive while the result is in use; `choose` is left
// empty.
LauncherSettingsView::Dependencies launcherDependencies(ExtrasService& extras) {
    return {
        .extras = extras,
        .settings = appSettings(),
        .workspace = systemWorkspace(),
        .choose = {},
    };
}

}  // namespace brindlex
