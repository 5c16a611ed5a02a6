#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <brindlex/desktop/workspace.hpp>
#include <brindlex/pictures/picture_reader.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/service-interfaces/launcher_apps.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>

namespace brindlex {

// The launcher: the apps chosen for the phone (Settings::launcherApps), each with its icon,
// published on `queue` ("vesk.extras") at the start and after each change of its apps, and the
// phone's "launch" of one of them, which the allowed actions name "launch:" and its bundle
// identifier. The icons are drawn by the picture reader, side by side.
class LauncherPublisher final : public TilePublisher, public LauncherApps {
  public:
    // Each outlives this; `on` is the router's.
    LauncherPublisher(Settings& settings, Workspace& workspace, PictureReader& pictures,
                      const TileQueues& on)
        : settings_(settings),
          workspace_(workspace),
          pictures_(pictures),
          queue_(on.queue),
          tiles_(on.tiles),
          allowedActionsChanged_(on.allowedActionsChanged) {}

    std::vector<std::string> actions() const override { return {"launch"}; }
    std::vector<std::string> allowedActions() const override;
    // Opens the app the argument names, when it is installed; nothing without an argument.
    void perform(const std::string& name, const std::optional<std::string>& argument) override;
    void start() override { publishOnQueue(); }

    // From the main thread, with the whole new list of apps: keeps the first 24 in the settings,
    // has the router allow them at once and publishes on the queue.
    void setLauncherApps(std::vector<std::string> bundleIdentifiers) override;
    // Queues `publishLauncher`.
    void publishOnQueue();
    // On the queue: each installed app's icon, as a PNG of 80 pixels a side (RGBA), then the
    // "launcher" tile of their entries, {"id", "name"}. An app whose icon cannot be drawn gets its
    // entry without one.
    void publishLauncher();

  private:
    std::vector<std::string> apps() const;
    // What the picture reader is asked for the app's icon, drawn at twice `size` pixels a side;
    // none when the app has no icon file.
    std::optional<PictureRequest> iconRequest(const std::string& url, int size) const;

    Settings& settings_;
    Workspace& workspace_;
    PictureReader& pictures_;
    SerialQueue& queue_;
    const TileSink& tiles_;
    const std::function<void()> allowedActionsChanged_;
};

}  // namespace brindlex
