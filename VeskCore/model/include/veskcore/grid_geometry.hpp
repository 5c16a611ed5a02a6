#pragma once

#include <cstdint>

#include <veskcore/tile.hpp>

namespace veskcore {

// A rectangle in points, y downwards.
struct GridRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const GridRect&, const GridRect&) = default;
};

// The page grid as the phone lays it out on a rectangle: Grid::columns × Grid::rows cells of one
// size, with `gap` between neighbours and none at the edges. The phone, the editor's canvas and the
// cutting of the phone's mirror all place tiles by it, so that they meet to the point. Nothing here
// checks the numbers: a grid too small for its gaps has cells of no or negative size, and the
// callers decide what such a grid shows.
struct GridGeometry {
    GridRect grid;
    double gap = 0;

    double cellWidth() const;
    double cellHeight() const;
    // From one cell's left (top) edge to the next one's.
    double pitchX() const { return cellWidth() + gap; }
    double pitchY() const { return cellHeight() + gap; }

    // The cell at a column and row, counted from 0 at the grid's top left.
    GridRect cellRect(std::int64_t column, std::int64_t row) const;
    // The cells the tile covers and the gaps between them.
    GridRect tileRect(const Tile& tile) const;
};

}  // namespace veskcore
