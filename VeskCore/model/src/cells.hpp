#pragma once

#include <cstdint>

#include <veskcore/tile.hpp>

namespace veskcore::detail {

// Bit i is set when the rectangle covers cell index i (0 to 20), by the formula of Tile::cells.
// Works in constant time for any position and size, however large or negative.
std::uint32_t cellMask(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

inline std::uint32_t cellMask(const Tile& tile) {
    return cellMask(tile.x, tile.y, tile.w, tile.h);
}

}  // namespace veskcore::detail
