// The canvas's geometry and the snapping of dragged tiles, computed without any widget.
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <brindlex/editor/editor_metrics.hpp>

namespace brindlex {
namespace {

using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;
using Mode = TileDrag::Mode;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The grid of a phone without mirror at scale 1.
const EditorMetrics standard{{916, 356}, 10};

// Builds a mirror that shows page 0; the geometry tests vary only its sizes.
MirrorInfo mirror(double width, double height, MirrorInfo::Rect grid, double gap) {
    return {{width, height}, grid, gap, 0};
}

// The tolerance of 0.01 suits expected values that are rounded to two decimals.
void expectRect(const QRectF& actual, const QRectF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 0.01);
    EXPECT_NEAR(actual.y(), expected.y(), 0.01);
    EXPECT_NEAR(actual.width(), expected.width(), 0.01);
    EXPECT_NEAR(actual.height(), expected.height(), 0.01);
}

// The cases leave a margin of 16 on each side and centre the screen in the area. The first floor
// case has 127.6 - 32 = 95.6 left, a tenth of the standard width of 956; a narrower area no longer
// shrinks the screen, which then sticks out: (60 - 95.6) / 2 = -17.8.
TEST(PhoneGeometry, ScalesTheScreenGridAndGapTogetherWithATenthAsFloor) {
    struct Case {
        std::string name;
        QSizeF area;
        std::optional<MirrorInfo> mirror;
        double scale;
        QRectF screen;  // in the area
        QRectF grid;    // from the screen's top-left corner
        double gap;
    };
    // Width decides here: (1000 - 32) / 956 is about 1.013, while the height would allow (600 -
    // 32) / 440, about 1.29. The scaled height of 445.52 then leaves (600 - 445.52) / 2 = 77.24
    // above.
    const double s = 968.0 / 956;
    const Case cases[] = {
        {"no mirror",
         {1000, 600},
         std::nullopt,
         s,
         {16, 77.24, 968, 445.52},
         {20.25, 52.65, 927.50, 360.47},
         10.1255},
        {"narrowest before the floor",
         {127.6, 600},
         std::nullopt,
         0.1,
         {16, 278, 95.6, 44},
         {2, 5.2, 91.6, 35.6},
         1},
        {"narrower", {60, 600}, std::nullopt, 0.1, {-17.8, 278, 95.6, 44}, {2, 5.2, 91.6, 35.6}, 1},
        {"lowest before the floor",
         {1000, 76},
         std::nullopt,
         0.1,
         {452.2, 16, 95.6, 44},
         {2, 5.2, 91.6, 35.6},
         1},
        {"the phone's own",
         {617, 302},
         mirror(585, 270, {10, 26, 565, 218}, 6),
         1,
         {16, 16, 585, 270},
         {10, 26, 565, 218},
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhoneGeometry at = phoneGeometry(c.area, c.mirror);
        EXPECT_NEAR(at.scale, c.scale, 1e-4);
        expectRect(at.screen, c.screen);
        // The geometry gives the grid in the area's coordinates; subtracting the screen's corner
        // makes it comparable with the case.
        expectRect(at.grid.translated(-at.screen.topLeft()), c.grid);
        EXPECT_NEAR(at.gap, c.gap, 1e-4);
    }
}

// Each mirror breaks one condition, except the last, which combines several. The cells lose their
// width when the gaps use up the grid: 7 columns have 6 gaps, and 6 * 10 = 60. For the height, 2
// gaps of 10 use up 20.
TEST(PhoneGeometry, AMirrorThatCannotBeDrawnCountsAsNone) {
    const PhoneGeometry standardAt = phoneGeometry({1000, 600}, std::nullopt);
    const MirrorInfo absurd[] = {
        mirror(nan, 270, {10, 26, 565, 218}, 6),
        mirror(585, inf, {10, 26, 565, 218}, 6),
        mirror(0, 270, {10, 26, 565, 218}, 6),
        mirror(585, -270, {10, 26, 565, 218}, 6),
        mirror(585, 270, {nan, 26, 565, 218}, 6),
        mirror(585, 270, {10, 26, 565, 218}, -1),
        mirror(585, 270, {10, 26, 565, 218}, inf),
        mirror(585, 270, {10, 26, 60, 218}, 10),  // cells of no width
        mirror(585, 270, {10, 26, 565, 20}, 10),  // of no height
        mirror(585, 270, {10, 26, -565, 218}, 6),
        mirror(1e-9, 1e300, {-1e300, 0, 1e308, -5}, 3),
    };
    for (const MirrorInfo& m : absurd) {
        SCOPED_TRACE(testing::Message() << m.size.width << " × " << m.size.height << " gap "
                                        << m.gap << " grid " << m.grid.width);
        EXPECT_FALSE(drawable(m));
        const PhoneGeometry at = phoneGeometry({1000, 600}, m);
        // Compared exactly, since an undrawable mirror must lead to the very same calculation as
        // no mirror.
        EXPECT_EQ(at.screen, standardAt.screen);
        EXPECT_EQ(at.grid, standardAt.grid);
        EXPECT_EQ(at.gap, standardAt.gap);
    }
    // A gap of 0 is still drawable; only a negative or infinite one is refused above.
    EXPECT_TRUE(drawable(mirror(585, 270, {10, 26, 565, 218}, 0)));
}

// Seven cells and six gaps fill 916, so a cell is (916 - 60) / 7 = 122.286 wide and the next one
// starts 132.286 further on. Column 3 therefore begins at 396.857, and two cells with their gap
// measure 254.571. The second tile covers the whole grid.
TEST(EditorMetrics, PlacesTilesOnTheirCells) {
    EXPECT_NEAR(standard.cellWidth(), 122.2857, 1e-4);
    EXPECT_EQ(standard.cellHeight(), 112);
    expectRect(standard.tileRect({Uuid::random(), TileKind::cpu, 3, 1, 2, 1}),
               {396.857, 122, 254.571, 112});
    expectRect(standard.tileRect({Uuid::random(), TileKind::trackpad, 0, 0, 7, 3}),
               {0, 0, 916, 356});
}

// Half a horizontal pitch is 66.14, which is why 66.2 moves a tile one column and 66.1 does not.
// Moves are clamped so that the whole tile stays inside: 2 by 1 in a grid of 7 by 3 reaches column
// 5 and row 2 at most.
TEST(ProposedTile, SnapsToTheNearestCellAndAllowedSize) {
    const double px = standard.pitchX();
    const double py = standard.pitchY();
    struct Case {
        std::string name;
        TileKind kind;
        std::int64_t x, y, w, h;
        Mode mode;
        QSizeF translation;
        std::int64_t wantX, wantY, wantW, wantH;
    };
    // Infinite and huge translations must end at an edge, while one that is not a number leaves
    // the tile in place. A resize picks from the kind's allowed sizes and then shifts the tile
    // back inside: a width of 3 at column 5 moves to column 4. The last case has no valid column,
    // as 7 - 8 = -1, and that result is what finishDrag() refuses through its check of the fit.
    const Case cases[] = {
        {"just past half a pitch", TileKind::cpu, 0, 0, 2, 1, Mode::move, {66.2, 0}, 1, 0, 2, 1},
        {"just short of it", TileKind::cpu, 0, 0, 2, 1, Mode::move, {66.1, 0}, 0, 0, 2, 1},
        {"far left and above", TileKind::cpu, 3, 1, 2, 1, Mode::move, {-5000, -5000}, 0, 0, 2, 1},
        {"far right and below", TileKind::cpu, 0, 0, 2, 1, Mode::move, {5000, 5000}, 5, 2, 2, 1},
        {"beyond any number", TileKind::cpu, 0, 0, 2, 1, Mode::move, {1e300, -inf}, 5, 0, 2, 1},
        {"no number", TileKind::cpu, 4, 2, 2, 1, Mode::move, {nan, nan}, 4, 2, 2, 1},
        {"a move keeps the size", TileKind::disks, 0, 0, 2, 1, Mode::move, {px, py}, 1, 1, 2, 1},
        {"3 × 2 wanted, 3 × 1 first of the nearest",
         TileKind::disks,
         0,
         0,
         2,
         1,
         Mode::resize,
         {px, py},
         0,
         0,
         3,
         1},
        {"wider at column 5 moves left",
         TileKind::cpu,
         5,
         0,
         2,
         1,
         Mode::resize,
         {px, 0},
         4,
         0,
         3,
         1},
        {"taller at row 2 moves up",
         TileKind::disks,
         0,
         2,
         2,
         1,
         Mode::resize,
         {0, py},
         0,
         1,
         2,
         2},
        {"smaller than any size",
         TileKind::disks,
         2,
         1,
         2,
         2,
         Mode::resize,
         {-5000, -5000},
         2,
         1,
         2,
         1},
        {"back to its own size", TileKind::cpu, 2, 1, 2, 1, Mode::resize, {30, -40}, 2, 1, 2, 1},
        {"a phone's tile wider than the grid",
         TileKind::trackpad,
         0,
         0,
         8,
         3,
         Mode::move,
         {px, 0},
         -1,
         0,
         8,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tile tile{Uuid::random(), c.kind, c.x, c.y, c.w, c.h};
        // The empty last field is the dragged picture, which plays no part in snapping.
        const Tile proposed = proposedTile({tile, c.mode, c.translation, {}}, standard);
        // The id is carried over from the tile, since a proposal is the same tile in a new place
        // and not a new one.
        EXPECT_EQ(proposed, (Tile{tile.id, c.kind, c.wantX, c.wantY, c.wantW, c.wantH}));
    }
}

}  // namespace
}  // namespace brindlex
