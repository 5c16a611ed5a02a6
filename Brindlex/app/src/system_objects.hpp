#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include <brindlex/audio/audio_devices.hpp>
#include <brindlex/audio/audio_outputs.hpp>
#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/desktop/artwork_downloader.hpp>
#include <brindlex/desktop/display_power.hpp>
#include <brindlex/desktop/gpu_monitor.hpp>
#include <brindlex/desktop/input_poster.hpp>
#include <brindlex/desktop/media_players.hpp>
#include <brindlex/desktop/power_sources.hpp>
#include <brindlex/desktop/unsupported_script_runner.hpp>
#include <brindlex/desktop/workspace.hpp>
#include <brindlex/editor/launcher_settings_view.hpp>
#include <brindlex/media/media_monitor.hpp>
#include <brindlex/media/player_platform.hpp>
#include <brindlex/pictures/picture_reader.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/runtime/settings_defaults.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/service-interfaces/extras_service.hpp>
#include <brindlex/service-interfaces/launcher_apps.hpp>
#include <brindlex/service-interfaces/media_service.hpp>
#include <brindlex/service-interfaces/switch_tiles.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/extras_router.hpp>
#include <brindlex/services/remote_input.hpp>
#include <brindlex/tiles-developer/git_reader.hpp>

namespace brindlex {

// What the app's libraries stand on, on this system: the one place that picks the real objects,
// among the backends this build has (the BRINDLEX_WITH_… options); where one is left out, the
// facility's stand-in, which answers as a desktop without it.
// The app owns them and lets them go after the services that use them; the main queue, the log,
// the child reaper, the clock (which holds nothing) and the sound server's connection live as
// long as the process.
class SystemObjects {
  public:
    SystemObjects();
    SystemObjects(const SystemObjects&) = delete;
    SystemObjects& operator=(const SystemObjects&) = delete;

    Settings& settings() { return settings_; }
    // What reads every picture from outside: the bundle's picture reader.
    PictureReader& pictures() { return pictures_; }
    // The desktop's input: in a Wayland session the portal's remote-desktop session, even for an
    // app that runs on XWayland, where XTest would reach X applications only; XTest on X11.
    InputPoster& poster() { return *poster_; }

    // The extras router's: the main queue and the system's clock, remote input, real processes, no
    // AppleScript, and the tile families below.
    ExtrasRouter::Dependencies extras();

    // The media monitor's: the bundle's resource folder, the sound server's default output, the
    // session bus's MPRIS players, artwork downloads over https, the desktop entries' names.
    MediaMonitor::Dependencies media();

    // The controller's: the core through its bindings, the keychain, the autostart entry, Bonjour
    // through Avahi, the running bundle and the host name, with the app's services, remote input
    // and the switches' tiles (once the router has made them).
    AgentController::Dependencies controller(std::shared_ptr<MediaService> media,
                                             std::shared_ptr<ExtrasService> extras);

    // The "App Launcher" window's, which asks the user with the file dialog, on the launcher's
    // tiles (once the router has made them).
    LauncherSettingsView::Dependencies launcher();

  private:
    // The tile families in the order of their timers and actions: the sysfs power supplies, DRM
    // cards and thermal zones; the sound server's inputs; display sleep and the screen saver; the
    // switches; gh where Debian puts it and the bundle's git reader; the desktop entries through
    // GIO.
    ExtrasRouter::TileFamilies tileFamilies(const TileQueues& on);

    SettingsDefaults defaults_;
    Settings settings_;
    SpawnProcessRunner processes_;
    CommandRunner commands_;
    // The bundle's git reader, with the time limit of every tool.
    HelperGitReader git_;
    PictureReader pictures_;
    UnsupportedScriptRunner scripts_;
    std::unique_ptr<GpuMonitor> gpu_;
    std::unique_ptr<PowerSources> power_;
    std::unique_ptr<Workspace> workspace_;
    std::unique_ptr<InputPoster> poster_;
    // The phone's trackpad and keyboard, which the router hands the phone's events and the
    // controller switches.
    RemoteInput remoteInput_;
    // Mutter's power saving in a Wayland session (GNOME's; other Wayland desktops have no
    // interface for it), DPMS on X11; the screen saver through org.gnome.ScreenSaver or
    // org.freedesktop.ScreenSaver, whichever the session has.
    std::unique_ptr<DisplaySleep> displaySleep_;
    std::unique_ptr<ScreenSaver> screenSaver_;
    std::unique_ptr<AudioDevices> audioInputs_;
    std::unique_ptr<AudioOutputs> audioOutputs_;
    std::unique_ptr<MediaPlayers> players_;
    std::unique_ptr<ArtworkDownloader> downloader_;
    // The families that the controller and the launcher settings change, owned by the router.
    SwitchTiles* switchTiles_ = nullptr;
    LauncherApps* launcherApps_ = nullptr;
    // KDE Plasma's task manager and window switcher told on Wayland to leave the tool windows (the
    // panel from the tray) out, as X11 window managers do of their own accord; null elsewhere.
    std::unique_ptr<QObject> toolWindows_;
};

// Points the application menu's entry at the running program, with the tray icon's picture as its
// icon; why it could not, if so. Nothing in a build without the autostart backend.
std::optional<std::string> refreshApplicationEntry();

}  // namespace brindlex
