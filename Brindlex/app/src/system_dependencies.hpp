#pragma once

#include <memory>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/editor/launcher_settings_view.hpp>
#include <brindlex/media/media_monitor.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/service-interfaces/extras_service.hpp>
#include <brindlex/service-interfaces/media_service.hpp>
#include <brindlex/services/mac_extras.hpp>

namespace brindlex {

// What the app's libraries stand on, on this system: the one place that picks the real objects.
// Each object is made on first use and lives as long as the process: the core's threads, which
// outlive main, may still use them through the services while the process exits.

// The settings in the user defaults of the configuration folder.
Settings& appSettings();

// The extras handler's: the main queue and the system's clock, XTest, the desktop entries through
// GIO, real processes, no AppleScript, the sysfs power supplies, no GPU figures, the sound
// server's inputs, gh where Debian puts it and the bundle's git reader.
MacExtras::Dependencies extrasDependencies();

// The media monitor's: the bundle's resource folder, the sound server's default output, the
// Linux stand-ins of the scripted players, the desktop entries' names.
MediaMonitor::Dependencies mediaDependencies();

// The controller's: the core through its bindings, the keychain, the autostart entry, Bonjour
// through Avahi, the running bundle and the host name, with the app's services.
AgentController::Dependencies controllerDependencies(std::shared_ptr<MediaService> media,
                                                     std::shared_ptr<ExtrasService> extras);

// The "App Launcher" window's, which asks the user with the file dialog.
LauncherSettingsView::Dependencies launcherDependencies(ExtrasService& extras);

}  // namespace brindlex
