#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <veskcore/tile.hpp>
#include <veskcore/uuid.hpp>

namespace veskcore {

// One phone page.
struct LayoutPage {
    Uuid id = Uuid::random();
    std::string title;
    std::vector<Tile> tiles;

    friend bool operator==(const LayoutPage&, const LayoutPage&) = default;
};

// The layout JSON exchanged with the phone, written compactly with members in a fixed order:
//   [{"id":"<UUID>","title":"...","tiles":[{"id":"<UUID>","kind":"cpu","x":0,"y":1,"w":2,"h":1}]}]
// UUIDs are written in upper case. A GridSize on its own is {"w":2,"h":1}.
std::string encodeJson(const GridSize& size);
std::string encodeJson(const Tile& tile);
std::string encodeJson(const LayoutPage& page);
std::string encodeJson(const std::vector<LayoutPage>& pages);

// Reading is all or nothing: every listed member is required, others are ignored, and a missing or
// mistyped member, an unknown kind, a malformed UUID or a number that is not an integer within 64
// bits anywhere gives nothing at all.
std::optional<GridSize> decodeGridSize(std::string_view json);
std::optional<Tile> decodeTile(std::string_view json);
std::optional<LayoutPage> decodeLayoutPage(std::string_view json);
std::optional<std::vector<LayoutPage>> decodeLayout(std::string_view json);

}  // namespace veskcore

template <>
struct std::hash<veskcore::LayoutPage> {
    std::size_t operator()(const veskcore::LayoutPage& page) const noexcept;
};
