#include "system_objects.hpp"

#include <cstdlib>
#include <string_view>

#include <QBuffer>
#include <QDBusConnection>
#include <QSysInfo>

#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/autostart/autostart_login_item.hpp>
#include <brindlex/bonjour/bonjour_advertiser.hpp>
#include <brindlex/dbus-display/mutter_display_sleep.hpp>
#include <brindlex/portal-input/portal_input_poster.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/home.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/runtime/resources.hpp>
#include <brindlex/services/developer_publisher.hpp>
#include <brindlex/services/developer_tiles.hpp>
#include <brindlex/services/display_actions.hpp>
#include <brindlex/services/input_publisher.hpp>
#include <brindlex/services/launcher_publisher.hpp>
#include <brindlex/services/mic_publisher.hpp>
#include <brindlex/services/system_publisher.hpp>
#include <brindlex/widget-kit/symbols.hpp>
#include <brindlex/x11-dpms/dpms_display_sleep.hpp>
#include <brindlex/x11-input/xtest_input_poster.hpp>

namespace brindlex {

namespace {

bool waylandSession() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (wayland != nullptr && *wayland != '\0') ||
           (session != nullptr && std::string_view(session) == "wayland");
}

std::unique_ptr<InputPoster> sessionInputPoster() {
    if (waylandSession()) {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        return std::make_unique<PortalInputPoster>(
            QDBusConnection::sessionBus(), veskcore::SecureStore(std::string(bundleIdentifier)),
            portalScrollOf(desktop != nullptr ? desktop : ""));
    }
    return std::make_unique<XTestInputPoster>();
}

std::unique_ptr<DisplaySleep> sessionDisplaySleep() {
    if (waylandSession()) {
        return std::make_unique<MutterDisplaySleep>(QDBusConnection::sessionBus());
    }
    return std::make_unique<DpmsDisplaySleep>();
}

}  // namespace

SystemObjects::SystemObjects()
    : defaults_(standardDefaultsFile()),
      settings_(defaults_),
      commands_(toolLimits.exit, toolLimits.read, processes_),
      workspace_(std::nullopt, systemClock()),
      poster_(sessionInputPoster()),
      displaySleep_(sessionDisplaySleep()),
      screenSaver_(QDBusConnection::sessionBus()),
      audioInputs_(pulseInputs(sharedPulseConnection())),
      audioOutputs_(pulseOutputs(sharedPulseConnection())),
      players_(QDBusConnection::sessionBus()) {}

MacExtras::Dependencies SystemObjects::extras() {
    return {
        .settings = settings_,
        .main = mainQueue(),
        .clock = systemClock(),
        .poster = *poster_,
        .processes = processes_,
        .scripts = scripts_,
        .makeTileFamilies = [this](const TileQueues& on) { return tileFamilies(on); },
    };
}

MacExtras::TileFamilies SystemObjects::tileFamilies(const TileQueues& on) {
    auto input = std::make_unique<InputPublisher>(settings_, *poster_, on.queue, on.tiles);
    auto launcher = std::make_unique<LauncherPublisher>(settings_, workspace_, on.queue, on.tiles);
    MacExtras::TileFamilies families{
        .publishers = {}, .input = input.get(), .launcher = launcher.get()};
    families.publishers.push_back(
        std::make_unique<SystemPublisher>(gpu_, power_, on.queue, on.tiles));
    families.publishers.push_back(
        std::make_unique<MicPublisher>(settings_, *audioInputs_, on.queue, on.tiles));
    families.publishers.push_back(std::make_unique<DisplayActions>(*displaySleep_, screenSaver_));
    families.publishers.push_back(std::move(input));
    families.publishers.push_back(std::make_unique<DeveloperPublisher>(
        commands_, systemClock(), ghLocations, gitReaderPath(), on.slowQueue, on.tiles));
    families.publishers.push_back(std::move(launcher));
    return families;
}

MediaMonitor::Dependencies SystemObjects::media() {
    return {
        .resources = resourceFolder(),
        .settings = settings_,
        .processes = processes_,
        .audio = *audioOutputs_,
        .players = players_,
        .downloader = downloader_,
        .applicationNames = workspaceApplicationNames(workspace_),
        .main = mainQueue(),
        .clock = systemClock(),
    };
}

AgentController::Dependencies SystemObjects::controller(std::shared_ptr<MediaService> media,
                                                        std::shared_ptr<ExtrasService> extras) {
    return {
        .core = bindingsCore(),
        .store = veskcore::SecureStore(std::string(bundleIdentifier)),
        .settings = settings_,
        .main = mainQueue(),
        .loginItem = std::make_unique<AutostartLoginItem>(runningExecutable().string()),
        .media = std::move(media),
        .extras = std::move(extras),
        .advertise = [](std::string_view name, std::string_view type,
                        std::uint16_t port) -> std::unique_ptr<Advertisement> {
            return BonjourAdvertiser::create(name, type, port);
        },
        .bundle = mainBundle(),
        .hostName = QSysInfo::machineHostName().toStdString(),
    };
}

ApplicationEntry applicationEntry() {
    // A PNG beside the SVG for the menus that draw no SVG.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    menuBarIcon().pixmap(256).save(&buffer, "PNG");
    const std::string name = std::string(bundleIdentifier);
    return ApplicationEntry(
        runningExecutable(),
        {{"hicolor/scalable/apps/" + name + ".svg", menuBarIconSvg().toStdString()},
         {"hicolor/256x256/apps/" + name + ".png", png.toStdString()}});
}

LauncherSettingsView::Dependencies SystemObjects::launcher(ExtrasService& extras) {
    return {
        .extras = extras,
        .settings = settings_,
        .workspace = workspace_,
        .choose = {},
    };
}

}  // namespace brindlex
