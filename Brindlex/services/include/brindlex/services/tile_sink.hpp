#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include <veskcore/tile.hpp>

namespace brindlex {

// The key a tile kind's data is published under: the kind's name in the layouts, which the phones
// read it by.
inline std::string tileKey(veskcore::TileKind kind) {
    return std::string(kind.rawValue());
}

// Where the publishers put their tiles: each as compact JSON, handed to the callback connected.
class TileSink {
  public:
    using Publish = std::function<void(std::string key, std::string json)>;

    // On the main thread, before anything is published.
    void connect(Publish publish) { publish_ = std::move(publish); }

    // From any thread: publishes the members under the key; nothing without a callback, or when
    // they do not serialise.
    void publish(const std::string& key, const nlohmann::json& members) const;

  private:
    Publish publish_;
};

}  // namespace brindlex
