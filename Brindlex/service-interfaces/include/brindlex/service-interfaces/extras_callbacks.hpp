#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QImage>

#include <veskcore/records.hpp>

namespace brindlex {

// Where the extras service delivers what it makes: tile data and the allowed actions towards the
// agent (from any thread), and the phone's layouts and pictures towards the controller (on the
// main queue). A callback left empty, as each is unless given, is skipped.
struct ExtrasCallbacks {
    std::function<void(std::string key, std::string json)> publish{};
    std::function<void(std::vector<std::string> names)> onAllowedActions{};
    std::function<void(std::string spki, std::string layoutJson)> onLayout{};
    // The picture is the decoded JPEG of the tile or frame.
    std::function<void(std::string spki, std::string key, QImage picture)> onTileShot{};
    std::function<void(std::string spki, veskcore::MirrorFrameRecord frame, QImage picture)>
        onMirror{};
};

}  // namespace brindlex
