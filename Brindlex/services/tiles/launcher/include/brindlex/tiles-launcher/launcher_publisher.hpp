#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <brindlex/desktop/workspace.hpp>
#include <brindlex/pictures/picture_reader.hpp>
#include <brindlex/runtime/inbox.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/runtime/test_access.hpp>
#include <brindlex/service-interfaces/launcher_apps.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>

namespace brindlex {

// The launcher: the apps chosen for the phone (Settings::launcherApps), each with its icon,
// published on `queue` ("vesk.extras") at the start and after each change of its apps, and the
// phone's "launch" of one of them, which the allowed actions name "launch:" and its bundle
// identifier. The icons are drawn by the picture reader, side by side, while the queue goes on
// with the other tiles: an icon file that takes the reader its whole deadline holds up no tile.
// Publications run one after the other, each from the list stored as it begins.
class LauncherPublisher final : public TilePublisher, public LauncherApps {
  public:
    // Each outlives this; `on` is the router's, whose queue runs what it was given before this
    // goes.
    LauncherPublisher(Settings& settings, Workspace& workspace, PictureReader& pictures,
                      const TileQueues& on);
    ~LauncherPublisher() override;
    LauncherPublisher(const LauncherPublisher&) = delete;
    LauncherPublisher& operator=(const LauncherPublisher&) = delete;

    std::vector<std::string> actions() const override { return {"launch"}; }
    std::vector<std::string> allowedActions() const override;
    // Opens the app the argument names, when it is installed; nothing without an argument.
    void perform(const std::string& name, const std::optional<std::string>& argument) override;
    void start() override { publishOnQueue(); }
    // The picture reader outlives this and may answer later: from now on, what it answers is
    // dropped, no icon is asked for and no list published, and nothing waits for the reader.
    void stop() override;

    // From the main thread, with the whole new list of apps: keeps the first 24 in the settings,
    // has the router allow them at once and publishes on the queue.
    void setLauncherApps(std::vector<std::string> bundleIdentifiers) override;
    // Queues `publishLauncher`.
    void publishOnQueue();
    // On the queue: each installed app's icon, as a PNG of 80 pixels a side (RGBA), in a tile of
    // its own as the picture reader draws it, then the "launcher" tile of their entries,
    // {"id", "name"}, once every icon is answered. An app whose icon cannot be drawn, or that the
    // reader gives up on, gets its entry without one. Begins once the publications before it have
    // published their lists.
    void publishLauncher();

  private:
    friend struct TestAccess<LauncherPublisher>;

    struct Icon {
        std::string id;
        PictureRequest request;
    };

    std::vector<std::string> apps() const;
    // What the picture reader is asked for the app's icon, drawn at twice `size` pixels a side;
    // none when the app has no icon file.
    std::optional<PictureRequest> iconRequest(const std::string& url, int size) const;
    // On the queue: the publications due, in turn, as far as their icons are answered.
    void publishDue();
    // On the queue: reads the list and asks for its icons.
    void begin();
    // On the queue: asks the reader for the next icons waiting, as far as there is room.
    void drawIcons();
    // On the queue: the reader's answer for an icon of the publication in progress.
    void iconDrawn(const std::string& id, const PictureAnswer& answer);
    // On the queue: the list of the publication in progress, whose icons are all answered.
    void publishList();

    Settings& settings_;
    Workspace& workspace_;
    PictureReader& pictures_;
    SerialQueue& queue_;
    const TileSink& tiles_;
    const std::function<void()> allowedActionsChanged_;
    // The reader's answers come back through it, on the queue, until the stop.
    const std::shared_ptr<Inbox<LauncherPublisher>> inbox_;

    // The queue's alone.
    std::size_t due_ = 0;       // publications scheduled whose list is not published yet
    nlohmann::json list_;       // the entries of the one in progress
    std::deque<Icon> waiting_;  // its icons not yet asked for
    std::size_t drawing_ = 0;   // its icons asked for and not yet answered
};

}  // namespace brindlex
