/*
 * Builds the objects the app runs on and packs references to them into the bundles that its
 * services take. Which backend stands behind an interface is settled by the build's switches and,
 * for input and display sleep, by the kind of session found at start. The constructor makes the
 * shared objects once, so the extras, the media monitor and the controller work on the same
 * settings, process runner and workspace. Order matters: the callback in extras() must have run
 * before controller() or launcher() is called, because those dereference pointers that only
 * tileFamilies() fills in.
 */
#include "system_objects.hpp"

#include <cstdlib>
#include <string_view>

#include <QBuffer>
#include <QSysInfo>

#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/desktop/unsupported_desktop.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/computer_name.hpp>
#include <brindlex/runtime/home.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/runtime/resources.hpp>
#include <brindlex/tiles/tile_families.hpp>
#include <brindlex/widget-kit/symbols.hpp>

#if BRINDLEX_WITH_PORTAL_INPUT || BRINDLEX_WITH_DBUS_DISPLAY || BRINDLEX_WITH_MPRIS_PLAYERS
#include <QDBusConnection>
#endif
#if BRINDLEX_WITH_AUTOSTART
#include <brindlex/autostart/application_entry.hpp>
#include <brindlex/autostart/autostart_login_item.hpp>
#endif
#if BRINDLEX_WITH_BONJOUR
#include <brindlex/bonjour/bonjour_advertiser.hpp>
#endif
#if BRINDLEX_WITH_DBUS_DISPLAY
#include <brindlex/dbus-display/dbus_display_sleep.hpp>
#include <brindlex/dbus-display/dbus_screen_saver.hpp>
#endif
#if BRINDLEX_WITH_GIO_WORKSPACE
#include <brindlex/gio-workspace/gio_workspace.hpp>
#endif
#if BRINDLEX_WITH_HTTPS_ARTWORK
#include "artwork_module.hpp"
#endif
#if BRINDLEX_WITH_MPRIS_PLAYERS
#include <brindlex/mpris-players/mpris_media_players.hpp>
#endif
#if BRINDLEX_WITH_PLASMA_SHELL
#include <brindlex/plasma-shell/plasma_tool_windows.hpp>
#endif
#if BRINDLEX_WITH_PORTAL_INPUT
#include <brindlex/portal-input/portal_input_poster.hpp>
#endif
#if BRINDLEX_WITH_SYSFS
#include <brindlex/sysfs/sysfs_gpu_monitor.hpp>
#include <brindlex/sysfs/sysfs_power_sources.hpp>
#endif
#if BRINDLEX_WITH_X11_DPMS
#include <brindlex/x11-dpms/dpms_display_sleep.hpp>
#endif
#if BRINDLEX_WITH_X11_INPUT
#include <brindlex/x11-input/xtest_input_poster.hpp>
#endif

namespace brindlex {

namespace {

// Either variable is enough, and an empty WAYLAND_DISPLAY counts as unset. With XDG_SESSION_TYPE
// "x11" but WAYLAND_DISPLAY "wayland-0" the answer is true. A build without any backend that
// depends on the session has no caller, hence the attribute.
[[maybe_unused]] bool waylandSession() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // getenv returns null for a variable that is not set, so each pointer is tested before it is
    // read.
    return (wayland != nullptr && *wayland != '\0') ||
           (session != nullptr && std::string_view(session) == "wayland");
}

// Each picks this session's backend among those of the build, else the stand-in.

std::unique_ptr<InputPoster> sessionInputPoster() {
#if BRINDLEX_WITH_PORTAL_INPUT
    if (waylandSession()) {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        // An unset desktop name is passed on as an empty string, never as null.
        return std::make_unique<PortalInputPoster>(
            QDBusConnection::sessionBus(), veskcore::SecureStore(std::string(bundleIdentifier)),
            portalScrollOf(desktop != nullptr ? desktop : ""));
    }
#endif
#if BRINDLEX_WITH_X11_INPUT
    if (!waylandSession()) {
        return std::make_unique<XTestInputPoster>();
    }
#endif
    // Reached when the build lacks the backend for the session at hand, for example X11 with the
    // portal backend alone.
    return std::make_unique<UnsupportedInputPoster>();
}

std::unique_ptr<DisplaySleep> sessionDisplaySleep() {
#if BRINDLEX_WITH_DBUS_DISPLAY
    if (waylandSession()) {
        return std::make_unique<DbusDisplaySleep>(QDBusConnection::sessionBus());
    }
#endif
#if BRINDLEX_WITH_X11_DPMS
    if (!waylandSession()) {
        return std::make_unique<DpmsDisplaySleep>();
    }
#endif
    return std::make_unique<UnsupportedDisplaySleep>();
}

// No session test here: the same D-Bus backend serves X11 and Wayland.
std::unique_ptr<ScreenSaver> sessionScreenSaver() {
#if BRINDLEX_WITH_DBUS_DISPLAY
    return std::make_unique<DbusScreenSaver>(QDBusConnection::sessionBus());
#else
    return std::make_unique<UnsupportedScreenSaver>();
#endif
}

std::unique_ptr<GpuMonitor> gpuMonitor() {
#if BRINDLEX_WITH_SYSFS
    return std::make_unique<SysfsGpuMonitor>();
#else
    return std::make_unique<UnsupportedGpuMonitor>();
#endif
}

std::unique_ptr<PowerSources> powerSources() {
#if BRINDLEX_WITH_SYSFS
    return std::make_unique<SysfsPowerSources>();
#else
    return std::make_unique<UnsupportedPowerSources>();
#endif
}

std::unique_ptr<Workspace> workspace() {
#if BRINDLEX_WITH_GIO_WORKSPACE
    return std::make_unique<GioWorkspace>(std::nullopt, systemClock());
#else
    return std::make_unique<UnsupportedWorkspace>();
#endif
}

std::unique_ptr<MediaPlayers> mediaPlayers() {
#if BRINDLEX_WITH_MPRIS_PLAYERS
    return std::make_unique<MprisMediaPlayers>(QDBusConnection::sessionBus());
#else
    return std::make_unique<UnsupportedMediaPlayers>();
#endif
}

std::unique_ptr<ArtworkDownloader> artworkDownloader() {
#if BRINDLEX_WITH_HTTPS_ARTWORK
    return std::make_unique<ArtworkOnFirstUse>();
#else
    return std::make_unique<UnsupportedArtworkDownloader>();
#endif
}

// The entry gets the path of the executable as it runs now, so a program started from another
// place registers that place.
std::unique_ptr<LoginItem> loginItem() {
#if BRINDLEX_WITH_AUTOSTART
    return std::make_unique<AutostartLoginItem>(runningExecutable().string());
#else
    return std::make_unique<UnsupportedLoginItem>();
#endif
}

// Handed to the controller as a function, so nothing is announced until it is called with a name,
// type and port. A null result means that there is no advertisement to hold.
std::unique_ptr<Advertisement> advertise([[maybe_unused]] std::string_view name,
                                         [[maybe_unused]] std::string_view type,
                                         [[maybe_unused]] std::uint16_t port) {
#if BRINDLEX_WITH_BONJOUR
    return BonjourAdvertiser::create(name, type, port);
#else
    return nullptr;  // phones find the computer by the pairing code's addresses alone
#endif
}

// The caller keeps the result for as long as the tool windows are to stay out of the lists; null
// simply means nothing is installed.
std::unique_ptr<QObject> toolWindowsOutOfLists() {
#if BRINDLEX_WITH_PLASMA_SHELL
    return PlasmaToolWindows::install();
#else
    return nullptr;
#endif
}

}  // namespace

// Members are initialised in the order of their declaration in the class, and several build on
// earlier ones: settings_ on defaults_, commands_ on processes_, remoteInput_ on settings_ and
// *poster_. Declaring poster_ after remoteInput_ would dereference a pointer not yet set. Sound
// inputs and outputs share one server connection. The two tile pointers stay null here.
SystemObjects::SystemObjects()
    : defaults_(standardDefaultsFile()),
      settings_(defaults_),
      commands_(toolLimits.exit, toolLimits.read, processes_),
      git_(gitReaderPath(), toolLimits.exit, systemClock()),
      pictures_(pictureReaderPath()),
      gpu_(gpuMonitor()),
      power_(powerSources()),
      workspace_(workspace()),
      poster_(sessionInputPoster()),
      remoteInput_(settings_, *poster_, systemClock()),
      displaySleep_(sessionDisplaySleep()),
      screenSaver_(sessionScreenSaver()),
      audioInputs_(pulseInputs(sharedPulseConnection())),
      audioOutputs_(pulseOutputs(sharedPulseConnection())),
      players_(mediaPlayers()),
      downloader_(artworkDownloader()),
      toolWindows_(toolWindowsOutOfLists()) {}

// The tile families are not made here but when the router calls back with its queues. The callback
// captures this, so the object must still exist at that moment.
ExtrasRouter::Dependencies SystemObjects::extras() {
    return {
        .settings = settings_,
        .main = mainQueue(),
        .clock = systemClock(),
        .processes = processes_,
        .scripts = scripts_,
        .pictures = pictures_,
        .remoteInput = remoteInput_,
        .makeTileFamilies = [this](const TileQueues& on) { return tileFamilies(on); },
    };
}

// Makes the families on the router's queues and keeps plain pointers to two of them for
// controller() and launcher(). A second call would point both at the newer set.
ExtrasRouter::TileFamilies SystemObjects::tileFamilies(const TileQueues& on) {
    auto made = makeTileFamilies({.settings = settings_,
                                  .clock = systemClock(),
                                  .gpu = *gpu_,
                                  .power = *power_,
                                  .audio = *audioInputs_,
                                  .displaySleep = *displaySleep_,
                                  .screenSaver = *screenSaver_,
                                  .poster = *poster_,
                                  .commands = commands_,
                                  .git = git_,
                                  .ghLocations = ghLocations,
                                  .workspace = *workspace_,
                                  .pictures = pictures_},
                                 on);
    // Both pointers are taken before the publishers move to the router. They own nothing and are
    // valid only while the router keeps those families.
    switchTiles_ = made.switches;
    launcherApps_ = made.launcher;
    // A member of a local is not moved by a plain return, so the move is spelled out.
    return std::move(made.publishers);
}

// The application names come from the same workspace object that the launcher's tiles use.
MediaMonitor::Dependencies SystemObjects::media() {
    return {
        .resources = resourceFolder(),
        .settings = settings_,
        .processes = processes_,
        .audio = *audioOutputs_,
        .players = *players_,
        .downloader = *downloader_,
        .pictures = pictures_,
        .applicationNames = workspaceApplicationNames(*workspace_),
        .main = mainQueue(),
        .clock = systemClock(),
    };
}

// Call this only after the router has made the tile families, since switchTiles_ is null until
// then and is dereferenced below. The login item and the store are made anew at each call, while
// the settings and remote input are the shared ones.
AgentController::Dependencies SystemObjects::controller(std::shared_ptr<MediaService> media,
                                                        std::shared_ptr<ExtrasService> extras) {
    return {
        .core = bindingsCore(),
        .store = veskcore::SecureStore(std::string(bundleIdentifier)),
        .settings = settings_,
        .main = mainQueue(),
        .loginItem = loginItem(),
        .media = std::move(media),
        .extras = std::move(extras),
        .remoteInput = remoteInput_,
        .switchTiles = *switchTiles_,
        .advertise = advertise,
        .bundle = mainBundle(),
        .hostName = computerName("/etc/machine-info", QSysInfo::machineHostName().toStdString()),
    };
}

// An empty result means success or a build with nothing to refresh; otherwise it holds the error's
// message. Drawing the icon into a pixmap needs the Qt GUI application to exist already.
std::optional<std::string> refreshApplicationEntry() {
#if BRINDLEX_WITH_AUTOSTART
    // A PNG beside the SVG for the menus that draw no SVG.
    QByteArray png;
    // The buffer lets the pixmap be encoded straight into the byte array, without a temporary
    // file.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The size asked for matches the 256x256 folder that the PNG is filed under below.
    menuBarIcon().pixmap(256).save(&buffer, "PNG");
    // Both pictures carry the bundle identifier as their file name and differ only in folder and
    // extension.
    const std::string name = std::string(bundleIdentifier);
    const ApplicationEntry entry(
        runningExecutable(),
        {{"hicolor/scalable/apps/" + name + ".svg", menuBarIconSvg().toStdString()},
         {"hicolor/256x256/apps/" + name + ".png", png.toStdString()}});
    if (const auto error = entry.refresh()) {
        return error.message();
    }
#endif
    return std::nullopt;
}

// Like controller(), this needs the tile families to exist: launcherApps_ is null before the
// router's callback has run.
LauncherSettingsView::Dependencies SystemObjects::launcher() {
    return {
        .launcher = *launcherApps_,
        .settings = settings_,
        .workspace = *workspace_,
        .choose = {},
    };
}

}  // namespace brindlex
