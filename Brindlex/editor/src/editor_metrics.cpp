/*
 * Turns a phone's measurements into the scaled screen and grid that the canvas draws, and turns
 * pointer movement back into whole grid cells. phoneGeometry takes the mirror's numbers only if
 * drawable accepts them, and its result supplies the EditorMetrics that proposedTile needs to snap
 * a move or resize. Nothing here keeps state, so the same input gives the same answer.
 */
#include <brindlex/editor/editor_metrics.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace brindlex {

namespace Grid = veskcore::Grid;
using veskcore::GridPosition;
using veskcore::Tile;

namespace {

// Half away from zero, as a whole number of cells. Far-off values are only ever clamped to the
// grid afterwards, so they are cut to a range where the conversion is defined.
std::int64_t rounded(double value) {
    // std::clamp lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::round(std::clamp(value, -1e9, 1e9)));
}

// A phone's numbers past this many points describe no screen; they are taken as absent.
constexpr double largestPoints = 1e5;

}  // namespace

namespace {

QRectF qRect(const veskcore::GridRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

}  // namespace

QRectF EditorMetrics::tileRect(const Tile& tile) const {
    return qRect(geometry().tileRect(tile));
}

QRectF EditorMetrics::cellRect(std::int64_t column, std::int64_t row) const {
    return qRect(geometry().cellRect(column, row));
}

GridPosition EditorMetrics::snappedOrigin(std::int64_t w, std::int64_t h, QPointF corner) const {
    // The lower bound goes first, so the upper one wins when they conflict: a tile one cell wider
    // than the grid gets column -1. A corner 1.6 pitches along snaps to column 2 if the tile fits
    // there.
    return {std::min(Grid::columns - w, std::max<std::int64_t>(0, rounded(corner.x() / pitchX()))),
            std::min(Grid::rows - h, std::max<std::int64_t>(0, rounded(corner.y() / pitchY())))};
}

bool drawable(const MirrorInfo& mirror) {
    for (const double value : {mirror.size.width, mirror.size.height, mirror.grid.x, mirror.grid.y,
                               mirror.grid.width, mirror.grid.height, mirror.gap}) {
        if (!std::isfinite(value) || std::abs(value) > largestPoints) {
            return false;
        }
    }
    // Finite numbers can still leave no cells, for instance when the gaps use up the whole grid.
    const EditorMetrics cells{{mirror.grid.width, mirror.grid.height}, mirror.gap};
    return mirror.size.width > 0 && mirror.size.height > 0 && mirror.gap >= 0 &&
           cells.cellWidth() > 0 && cells.cellHeight() > 0;
}

PhoneGeometry phoneGeometry(QSizeF area, const std::optional<MirrorInfo>& mirror) {
    QSizeF screen(956, 440);
    QRectF grid(20, 52, 916, 356);
    double gap = 10;
    if (mirror && drawable(*mirror)) {
        screen = {mirror->size.width, mirror->size.height};
        grid = {mirror->grid.x, mirror->grid.y, mirror->grid.width, mirror->grid.height};
        gap = mirror->gap;
    }
    // The smaller ratio makes both sides fit. An area of 510 × 472 with the default screen gives
    // min(478 / 956, 440 / 440) = 0.5, so the screen starts at (16, 126) and the gap is 5. An area
    // under 32 points gives a negative ratio, which the floor of 0.1 replaces.
    const double scale = std::max(0.1, std::min((area.width() - 32) / screen.width(),
                                                (area.height() - 32) / screen.height()));
    const QSizeF scaled = screen * scale;
    const QPointF origin((area.width() - scaled.width()) / 2,
                         (area.height() - scaled.height()) / 2);
    return {scale, QRectF(origin, scaled),
            QRectF(origin + grid.topLeft() * scale, grid.size() * scale), gap * scale};
}

Tile proposedTile(const TileDrag& drag, const EditorMetrics& metrics) {
    Tile result = drag.tile;
    const QRectF start = metrics.tileRect(drag.tile);
    // A translation that is no number moves nothing; an infinite one still means far away.
    const auto finite = [](double v) { return std::isnan(v) ? 0.0 : v; };
    const QSizeF t(finite(drag.translation.width()), finite(drag.translation.height()));
    if (drag.mode == TileDrag::Mode::move) {
        const GridPosition at = metrics.snappedOrigin(
            result.w, result.h, start.topLeft() + QPointF(t.width(), t.height()));
        result.x = at.x;
        result.y = at.y;
        return result;
    }
    // Counts n cells as n pitches less one gap, hence the gap added back. With pitch 100 and gap
    // 10, a tile 190 wide pulled 60 wider gives 260 / 100, so 3 cells.
    const std::int64_t wantedW =
        rounded((start.width() + t.width() + metrics.gap) / metrics.pitchX());
    const std::int64_t wantedH =
        rounded((start.height() + t.height() + metrics.gap) / metrics.pitchY());
    const auto cost = [&](const veskcore::GridSize& size) {
        return std::abs(size.w - wantedW) + std::abs(size.h - wantedH);
    };
    const auto sizes = result.kind.sizes();
    if (!sizes.empty()) {
        const veskcore::GridSize* best = &sizes.front();
        for (const veskcore::GridSize& size : sizes) {
            // Strictly less, so the earlier size stays on a tie.
            if (cost(size) < cost(*best)) {
                best = &size;
            }
        }
        result.w = best->w;
        result.h = best->h;
    }
    // The top-left corner stays put unless the new size would cross the right or bottom edge; then
    // the tile shifts back just enough.
    result.x = std::min(result.x, Grid::columns - result.w);
    result.y = std::min(result.y, Grid::rows - result.h);
    return result;
}

}  // namespace brindlex
