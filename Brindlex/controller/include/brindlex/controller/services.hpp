#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include <veskcore/extras_handler.hpp>
#include <veskcore/media_controller.hpp>
#include <veskcore/records.hpp>

namespace brindlex {

// Where the extras service delivers what it makes: tile data and the allowed actions towards the
// agent (from any thread), and the phone's layouts and pictures towards the controller (on the
// main queue). A callback left empty is skipped.
struct ExtrasCallbacks {
    std::function<void(std::string key, std::string json)> publish;
    std::function<void(std::vector<std::string> names)> onAllowedActions;
    std::function<void(std::string spki, std::string layoutJson)> onLayout;
    // The picture is the decoded JPEG of the tile or frame.
    std::function<void(std::string spki, std::string key, QImage picture)> onTileShot;
    std::function<void(std::string spki, veskcore::MirrorFrameRecord frame, QImage picture)>
        onMirror;
};

// What the controller needs of the Mac's extras service: it serves the agent's ExtrasHandler, is
// connected once and started once on the main thread, and carries the side effects of the
// switches and of the launcher settings.
class ExtrasService : public veskcore::ExtrasHandler {
  public:
    // Before `start`, once.
    virtual void connect(ExtrasCallbacks callbacks) = 0;
    virtual void start() = 0;

    // Remote input on or off: stores the setting and, turning on, asks the system for the
    // permission it needs.
    virtual void setRemoteInputEnabled(bool enabled) = 0;
    // Publish the "input" and "prompts" tiles from the settings as they are now.
    virtual void publishInput() = 0;
    virtual void publishPrompts() = 0;
    // The launcher settings' whole new list of apps, after every change: keeps the first 24,
    // stores them, updates the allowed actions before it returns and republishes the tiles.
    virtual void setLauncherApps(std::vector<std::string> bundleIdentifiers) = 0;
};

// What the controller needs of the Mac's media service: it serves the agent's MediaController
// and reports every new state, with the artwork's JPEG when there is one, on the main thread.
class MediaService : public veskcore::MediaController {
  public:
    using Change = std::function<void(veskcore::MediaStateRecord state,
                                      std::optional<veskcore::Bytes> artworkJpeg)>;

    // Before `start`, once.
    virtual void onChange(Change change) = 0;
    virtual void start() = 0;
};

}  // namespace brindlex
