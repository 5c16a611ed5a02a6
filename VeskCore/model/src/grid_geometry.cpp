#include <veskcore/grid_geometry.hpp>

namespace veskcore {

namespace {

double cells(std::int64_t n) {
    return static_cast<double>(n);
}

// The w × h cells from the one at (x, y), and the gaps between them. In floating point throughout:
// a phone may send any 64-bit numbers, and w − 1 must not wrap.
GridRect span(const GridGeometry& at, std::int64_t x, std::int64_t y, std::int64_t w,
              std::int64_t h) {
    return {at.grid.x + cells(x) * at.pitchX(), at.grid.y + cells(y) * at.pitchY(),
            cells(w) * at.cellWidth() + (cells(w) - 1) * at.gap,
            cells(h) * at.cellHeight() + (cells(h) - 1) * at.gap};
}

}  // namespace

double GridGeometry::cellWidth() const {
    return (grid.width - cells(Grid::columns - 1) * gap) / cells(Grid::columns);
}

double GridGeometry::cellHeight() const {
    return (grid.height - cells(Grid::rows - 1) * gap) / cells(Grid::rows);
}

GridRect GridGeometry::cellRect(std::int64_t column, std::int64_t row) const {
    return span(*this, column, row, 1, 1);
}

GridRect GridGeometry::tileRect(const Tile& tile) const {
    return span(*this, tile.x, tile.y, tile.w, tile.h);
}

}  // namespace veskcore
