#pragma once

#include <cstdint>
#include <optional>

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <brindlex/controller/mirror_info.hpp>
#include <veskcore/grid_geometry.hpp>
#include <veskcore/layout_ops.hpp>
#include <veskcore/tile.hpp>

namespace brindlex {

// The tile grid as the canvas draws it: its size and the gap between cells, in canvas points.
// Grid coordinates have their origin at the grid's top-left corner, y downwards.
struct EditorMetrics {
    QSizeF size;
    double gap = 0;

    veskcore::GridGeometry geometry() const { return {{0, 0, size.width(), size.height()}, gap}; }
    double cellWidth() const { return geometry().cellWidth(); }
    double cellHeight() const { return geometry().cellHeight(); }
    double pitchX() const { return geometry().pitchX(); }
    double pitchY() const { return geometry().pitchY(); }

    // Where the tile's picture, target shape and controls go, in grid coordinates.
    QRectF tileRect(const veskcore::Tile& tile) const;
    // Where a cell lies, in grid coordinates.
    QRectF cellRect(std::int64_t column, std::int64_t row) const;
    // The cell nearest to a tile's top-left corner at `corner`, kept so that a tile of w × h
    // cells stays inside the grid where it can.
    veskcore::GridPosition snappedOrigin(std::int64_t w, std::int64_t h, QPointF corner) const;
};

// The phone as the canvas draws it in the area it is offered: the screen, centred, and the tile
// grid on it, scaled together.
struct PhoneGeometry {
    double scale = 1;
    QRectF screen;  // in the offered area's coordinates
    QRectF grid;    // likewise
    double gap = 0;

    EditorMetrics metrics() const { return {grid.size(), gap}; }
};

// Whether a mirror's geometry can be drawn: finite numbers of a plausible size, a screen and
// cells with room in them and a gap that is not negative. Anything else is drawn as if no
// mirror had come, rather than as infinities.
bool drawable(const MirrorInfo& mirror);

// The phone's geometry in an offered area of `area`: the mirror's screen, grid and gap, or
// without a (drawable) mirror those of a common phone held sideways, scaled to leave 16 points
// around the body and never below a tenth.
PhoneGeometry phoneGeometry(QSizeF area, const std::optional<MirrorInfo>& mirror);

// A move or resize of a tile on the canvas, from its first pointer move until it ends.
struct TileDrag {
    enum class Mode { move, resize };

    veskcore::Tile tile;  // as it was when the drag began
    Mode mode = Mode::move;
    QSizeF translation;  // of the pointer since the gesture began, in canvas points
    // The tile's picture when a move began, so that pictures arriving meanwhile do not change
    // what follows the pointer; none for a resize.
    std::optional<QImage> piece;
};

// The tile that the drag would leave if it ended now: snapped to the grid, and for a resize the
// kind's allowed size nearest to the wanted one (the earliest among equals). May lie outside the
// grid only when the tile is larger than the grid, which nothing can then place.
veskcore::Tile proposedTile(const TileDrag& drag, const EditorMetrics& metrics);

}  // namespace brindlex
