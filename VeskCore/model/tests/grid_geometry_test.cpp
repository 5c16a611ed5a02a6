// Where the grid's cells and tiles lie in points: the one placement the canvas, the mirror's
// cutting and the phone share.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <veskcore/grid_geometry.hpp>

using veskcore::GridGeometry;
using veskcore::GridRect;
using veskcore::Tile;
using veskcore::TileKind;

namespace {

// 7 cells of 90 and 3 of 100 points, 10 points apart, from (20, 52).
const GridGeometry even{{20, 52, 690, 320}, 10};

// Position and size are what these tests vary; the kind is fixed and the id is new on each call.
Tile tile(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return {veskcore::Uuid::random(), TileKind::cpu, x, y, w, h};
}

TEST(GridGeometry, PlacesCellsAndTilesOnTheGrid) {
    struct Case {
        const char* what;
        GridGeometry geometry;
        Tile shown;
        GridRect expected;
    };
    // A tile starts at the grid's corner plus its column or row times cell size plus gap: the last
    // cell is at 20 + 6 * 100 = 620 and 52 + 2 * 110 = 272. Two columns measure 2 * 90 + 10 = 190.
    // In the negative case the six gaps take 60 of 50 points, so a cell is (50 - 60) / 7 = -10/7
    // wide.
    const Case cases[] = {
        {"first cell", even, tile(0, 0, 1, 1), {20, 52, 90, 100}},
        {"last cell, ending on the grid's corner", even, tile(6, 2, 1, 1), {620, 272, 90, 100}},
        {"two cells wide: the gap between them counts",
         even,
         tile(3, 1, 2, 1),
         {320, 162, 190, 100}},
        {"the whole grid", even, tile(0, 0, 7, 3), {20, 52, 690, 320}},
        {"no gap", {{0, 0, 700, 300}, 0}, tile(1, 2, 2, 1), {100, 200, 200, 100}},
        {"past the grid's edge, not cut", even, tile(6, 0, 2, 4), {620, 52, 190, 430}},
        {"gaps wider than the grid: cells of negative size",
         {{0, 0, 50, 10}, 10},
         tile(1, 0, 1, 1),
         {-10.0 / 7 + 10, 0, -10.0 / 7, -10.0 / 3}},
    };
    for (const Case& c : cases) {
        const GridRect got = c.geometry.tileRect(c.shown);
        EXPECT_DOUBLE_EQ(got.x, c.expected.x) << c.what;
        EXPECT_DOUBLE_EQ(got.y, c.expected.y) << c.what;
        EXPECT_DOUBLE_EQ(got.width, c.expected.width) << c.what;
        EXPECT_DOUBLE_EQ(got.height, c.expected.height) << c.what;
        // A tile of one cell must give the very same rectangle as the cell itself, compared
        // without tolerance.
        if (c.shown.w == 1 && c.shown.h == 1) {
            EXPECT_EQ(c.geometry.cellRect(c.shown.x, c.shown.y), got) << c.what;
        }
    }
}

TEST(GridGeometry, AnAbsurdTileFromAPhoneGivesNumbersNotOverflow) {
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    // The limits are about 9.2e18 in size, so times a step of 100 points x comes to about 9.2e20.
    // The same product in 64-bit integers would overflow, hence bounds on sign and magnitude
    // instead of exact values.
    const GridRect far = even.tileRect(tile(most, least, least, most));
    EXPECT_GT(far.x, 1e20);
    EXPECT_LT(far.y, -1e20);
    EXPECT_LT(far.width, -1e20);
    EXPECT_GT(far.height, 1e20);
}

TEST(GridGeometry, TheWholeGridTileCoversTheGridForAPhonesOwnNumbers) {
    // A phone's layout in points, with cells that are no whole numbers.
    for (const GridGeometry& phone :
         {GridGeometry{{10, 26, 565, 218}, 6}, GridGeometry{{20, 52, 916, 356}, 10},
          GridGeometry{{0.5, 0.25, 333.3, 111.1}, 7.7}}) {
        // Seven cell widths and six gaps must add up to the grid again: for the first layout (565
        // - 36) / 7 is about 75.57, which a double cannot hold exactly, so the checks allow 1e-9.
        const GridRect whole = phone.tileRect(tile(0, 0, 7, 3));
        EXPECT_NEAR(whole.x, phone.grid.x, 1e-9);
        EXPECT_NEAR(whole.y, phone.grid.y, 1e-9);
        EXPECT_NEAR(whole.width, phone.grid.width, 1e-9);
        EXPECT_NEAR(whole.height, phone.grid.height, 1e-9);
        // The last cell ends where the grid does.
        const GridRect last = phone.cellRect(6, 2);
        EXPECT_NEAR(last.x + last.width, phone.grid.x + phone.grid.width, 1e-9);
        EXPECT_NEAR(last.y + last.height, phone.grid.y + phone.grid.height, 1e-9);
        EXPECT_DOUBLE_EQ(phone.pitchX(), phone.cellWidth() + phone.gap);
    }
}

}  // namespace
