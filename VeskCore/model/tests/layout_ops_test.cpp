/*
 * Checks the placement rules on a grid of 7 columns and 3 rows, first for single pages through
 * Grid and then for whole layouts through LayoutOps. Tests write layouts as compact shapes, build
 * turns them into pages with predictable ids, and describe turns results into text that can be
 * compared with the expected shape. That text leaves ids out, so expectSound and separate id
 * comparisons cover identity. Many inputs are deliberately extreme, since layouts can arrive as a
 * phone's JSON.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <veskcore/layout.hpp>
#include <veskcore/layout_ops.hpp>

namespace Grid = veskcore::Grid;
namespace LayoutOps = veskcore::LayoutOps;
using veskcore::GridPosition;
using veskcore::GridSize;
using veskcore::LayoutPage;
using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;

namespace {

// Used as positions and sizes whose sum, such as kMax + 1, has no 64-bit value, so a plain x + w
// in a bounds check would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Pages written compactly for tables: a tile is its kind, position and size; ids are made from a
// counter so that a test can refer to a tile by kind and still see it keep its id.
struct T {
    TileKind kind;
    std::int64_t x, y, w, h;
};
struct P {
    std::string title;
    std::vector<T> tiles;
};
using Shape = std::vector<P>;

// Just the last byte varies, so ids are the same on every run and distinct for different n.
Uuid numbered(std::uint8_t n) {
    Uuid::Bytes bytes{};
    bytes[15] = n;
    return Uuid(bytes);
}

// One counter runs through pages and tiles alike, so no id repeats within a layout: in kDefault
// the first page is 1, its five tiles are 2 to 6 and the second page is 7. Building the same shape
// twice gives equal ids. The counter is eight bits wide, so a shape must stay within 255 pages and
// tiles together.
std::vector<LayoutPage> build(const Shape& shape) {
    std::vector<LayoutPage> pages;
    std::uint8_t next = 1;
    for (const P& p : shape) {
        LayoutPage page{numbered(next++), p.title, {}};
        for (const T& t : p.tiles) {
            page.tiles.push_back(Tile{numbered(next++), t.kind, t.x, t.y, t.w, t.h});
        }
        pages.push_back(page);
    }
    return pages;
}

// Prints tiles in list order, so a comparison of two descriptions also checks the order in which
// tiles were kept and appended. A page with one tile reads "[A: cpu@0,0 2x1]" and an empty one
// "[A:]".
std::string describe(const std::vector<LayoutPage>& pages) {
    std::string out;
    for (const LayoutPage& page : pages) {
        out += "[" + page.title + ":";
        for (const Tile& t : page.tiles) {
            out += " " + std::string(t.kind.rawValue()) + "@" + std::to_string(t.x) + "," +
                   std::to_string(t.y) + " " + std::to_string(t.w) + "x" + std::to_string(t.h);
        }
        out += "]";
    }
    return out;
}

// Going through build gives expected shapes the same format as results, with no second formatter
// to keep in step.
std::string describe(const Shape& shape) {
    return describe(build(shape));
}

// The page wrapped around the tiles takes id 1, so tile ids start at 2 on each call. Lists from
// separate calls therefore share ids and should not be mixed on one page.
std::vector<Tile> tiles(std::initializer_list<T> specs) {
    return build({{"", specs}})[0].tiles;
}

// All three pages are completely full: the tiles of the first cover 4 + 2 + 2 + 4 + 9 = 21 cells,
// and the other two also reach 21. Tests rely on this to force a new page, so a gap left here
// would change their expected results.
const Shape kDefault = {
    {"Panel",
     {{TileKind::session, 0, 0, 4, 1},
      {TileKind::cpu, 0, 1, 2, 1},
      {TileKind::memory, 2, 1, 2, 1},
      {TileKind::context, 0, 2, 4, 1},
      {TileKind::media, 4, 0, 3, 3}}},
    {"Claude",
     {{TileKind::session, 0, 0, 4, 1},
      {TileKind::stats, 4, 0, 3, 1},
      {TileKind::conversation, 0, 1, 5, 2},
      {TileKind::pending, 5, 1, 2, 2}}},
    {"System",
     {{TileKind::dial, 0, 0, 3, 3}, {TileKind::ram, 3, 0, 2, 3}, {TileKind::cores, 5, 0, 2, 3}}},
};

// Every tile lies inside the grid and no two tiles of a page share a cell; ids are unique.
void expectSound(const std::vector<LayoutPage>& pages) {
    // One set serves the whole layout, so a tile repeated on another page, or sharing an id with a
    // page, is caught too.
    std::unordered_set<Uuid> ids;
    for (const LayoutPage& page : pages) {
        EXPECT_TRUE(ids.insert(page.id).second);
        // One bit per cell, started afresh for each page since pages do not share cells. The
        // grid's 21 cells fit in 32 bits.
        std::uint32_t taken = 0;
        for (const Tile& tile : page.tiles) {
            EXPECT_TRUE(ids.insert(tile.id).second);
            EXPECT_TRUE(Grid::fits(tile)) << describe(pages);
            for (const std::int64_t cell : tile.cells()) {
                // A bit that is already set means an earlier tile of this page covers the same
                // cell.
                EXPECT_FALSE(taken & (1u << cell)) << describe(pages);
                taken |= 1u << cell;
            }
        }
    }
}

}  // namespace

TEST(Grid, FitsOnlyWhollyInsideTheGrid) {
    struct Case {
        std::int64_t x, y, w, h;
        bool fits;
    };
    // A tile must start inside the grid, have a positive size and end no further than column 7 and
    // row 3. Checking the end alone is not enough: x 10 with width -5 ends at 5, and kMin plus
    // kMax is -1, both below 7. For x 1 with width kMax the sum itself would overflow.
    const Case cases[] = {
        {0, 0, 7, 3, true},
        {5, 1, 2, 2, true},
        {6, 2, 1, 1, true},
        {6, 0, 2, 1, false},
        {0, 2, 1, 2, false},
        {-1, 0, 1, 1, false},
        {0, -1, 1, 1, false},
        {7, 0, 1, 1, false},
        {0, 0, 8, 1, false},
        {0, 0, 1, 4, false},
        {0, 0, 0, 1, false},
        {3, 1, 1, 0, false},
        {3, 1, -1, 1, false},
        {10, 0, -5, 1, false},
        {kMax, 0, 1, 1, false},
        {1, 1, kMax, 1, false},
        {kMax, kMax, kMax, kMax, false},
        {kMin, 0, kMax, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Grid::fits(Tile{Uuid::random(), TileKind::cpu, c.x, c.y, c.w, c.h}), c.fits)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(Grid, IsFreeIgnoresTilesWithTheSameId) {
    // In the top row cpu covers columns 0 and 1, gpu columns 2 and 3, and the rest is empty.
    const auto page = tiles({{TileKind::cpu, 0, 0, 2, 1}, {TileKind::gpu, 2, 0, 2, 2}});
    // The copy keeps cpu's id, so the cpu entry in the page counts as the tile itself and not as
    // an obstacle. Without that rule a tile could not stay where it is or shift by less than its
    // own width.
    Tile moved = page[0];
    EXPECT_TRUE(Grid::isFree(moved, page));
    // Columns 1 and 2 are wanted now, and gpu holds column 2.
    moved.x = 1;
    EXPECT_FALSE(Grid::isFree(moved, page));
    moved.x = 4;
    EXPECT_TRUE(Grid::isFree(moved, page));
    // Column 7 does not exist, so the place is refused even on an empty page: being free includes
    // fitting the grid.
    moved.x = 6;
    EXPECT_FALSE(Grid::isFree(moved, {}));
    moved.x = 5;
    EXPECT_TRUE(Grid::isFree(moved, {}));
}

TEST(Grid, FirstFreeScansRowsThenColumns) {
    struct Case {
        const char* why;
        GridSize size;
        std::vector<Tile> page;
        std::optional<GridPosition> expected;
    };
    // Cells are numbered along the rows, so (x, y) is y * 7 + x and a tile running over the right
    // edge continues at the next row's start: gpu at column 6 with width 2 covers 6 and 7, and 7
    // is (0, 1). The tile from kMin with width kMax ends before column -1, so its third row
    // reaches 14 - 2 = 12, which makes 13, or (6, 1), the first free cell.
    const Case cases[] = {
        {"empty page", {7, 3}, {}, GridPosition{0, 0}},
        {"empty page, small", {1, 1}, {}, GridPosition{0, 0}},
        {"whole grid with any tile", {7, 3}, tiles({{TileKind::cpu, 6, 2, 1, 1}}), std::nullopt},
        {"next to a tile", {2, 1}, tiles({{TileKind::cpu, 0, 0, 2, 1}}), GridPosition{2, 0}},
        {"top row too short", {3, 1}, tiles({{TileKind::cpu, 2, 0, 3, 1}}), GridPosition{0, 1}},
        {"top row first even if further right",
         {2, 2},
         tiles({{TileKind::cpu, 0, 0, 2, 3}, {TileKind::gpu, 2, 1, 1, 1}}),
         GridPosition{3, 0}},
        {"a tile past the right edge blocks the next row's start",
         {1, 1},
         tiles({{TileKind::cpu, 0, 0, 6, 1}, {TileKind::gpu, 6, 0, 2, 1}}),
         GridPosition{1, 1}},
        {"absurd tile covering everything",
         {1, 1},
         tiles({{TileKind::cpu, -1, 0, kMax, 3}}),
         std::nullopt},
        {"absurd tile ending at index 12",
         {1, 1},
         tiles({{TileKind::cpu, kMin, 0, kMax, 3}}),
         GridPosition{6, 1}},
        {"absurd tile elsewhere",
         {1, 1},
         tiles({{TileKind::cpu, kMax, kMax, kMax, kMax}}),
         GridPosition{0, 0}},
        {"size too wide", {8, 1}, {}, std::nullopt},
        {"size too tall", {1, 4}, {}, std::nullopt},
        {"empty size", {0, 0}, {}, std::nullopt},
        {"negative size", {-1, 1}, {}, std::nullopt},
        {"huge size", {kMax, kMax}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Grid::firstFree(c.size, c.page), c.expected) << c.why;
    }
    // The first default page has no empty cell, so not even a small tile finds a place.
    const auto panel = build(kDefault)[0].tiles;
    EXPECT_EQ(Grid::firstFree({2, 1}, panel), std::nullopt);
}

TEST(Grid, PlaceMovesDisplacedTilesTopLeftFirst) {
    // A 3x1 at (2,1) displaces gpu at (1,1) and cpu at (3,1); gpu, further left, is placed first
    // although the list holds it second.
    const auto page = tiles({{TileKind::session, 0, 0, 7, 1},
                             {TileKind::cpu, 3, 1, 2, 1},
                             {TileKind::gpu, 1, 1, 2, 1},
                             {TileKind::clock, 0, 2, 2, 1}});
    // Covers columns 2 to 4 of the middle row, which leaves columns 0 and 1 on its left and 5 and
    // 6 on its right, just enough for the two displaced tiles.
    const Tile placed{Uuid::random(), TileKind::stats, 2, 1, 3, 1};
    const auto result = Grid::place(placed, page);
    std::vector<LayoutPage> shown{{Uuid::random(), "", result.tiles}};
    // The order of the result is part of the check: untouched tiles in their old order, then the
    // placed tile, then the displaced ones as they found room. Had cpu gone first, it would have
    // taken (0,1) and gpu (5,1).
    EXPECT_EQ(describe(shown),
              "[: session@0,0 7x1 clock@0,2 2x1 stats@2,1 3x1 gpu@0,1 2x1 "
              "cpu@5,1 2x1]");
    EXPECT_TRUE(result.overflow.empty());

    // Without room the displaced tile overflows, unchanged.
    const auto full = tiles({{TileKind::session, 0, 0, 7, 3}});
    const Tile small{Uuid::random(), TileKind::cpu, 0, 0, 1, 1};
    const auto crowded = Grid::place(small, full);
    // An assertion that stops the test, because the next line reads the first element and must not
    // do so on an empty list.
    ASSERT_EQ(crowded.tiles.size(), 1u);
    EXPECT_EQ(crowded.tiles[0], small);
    ASSERT_EQ(crowded.overflow.size(), 1u);
    EXPECT_EQ(crowded.overflow[0], full[0]);

    // A tile that does not fit changes nothing and is itself the overflow.
    Tile outside = full[0];
    // Seven columns starting at column 1 would end at 8. The tile still has the id of the one on
    // the page, so this also shows that a refusal does not remove the old entry.
    outside.x = 1;
    const auto refused = Grid::place(outside, full);
    EXPECT_EQ(refused.tiles, full);
    ASSERT_EQ(refused.overflow.size(), 1u);
    EXPECT_EQ(refused.overflow[0], outside);
}

TEST(LayoutOps, PlaceCascadesDisplacedTiles) {
    struct Case {
        const char* why;
        Shape before;
        std::size_t page, index;  // the tile to move: its page and position there
        std::int64_t x, y, w, h;
        // Index of the page to place on. It may equal the number of pages, which asks for a new
        // page at the end.
        std::int64_t target;
        Shape after;
    };
    // Displaced tiles try the target page first and then the pages after it, never the ones
    // before. In the spilling case the first page has just become empty, yet the four small tiles
    // go to a new fourth page. A tile that itself does not fit its position moves straight on: cpu
    // at x 6 would end at column 8 and lands on "B", although "A" is empty by then. Titles are
    // renumbered even when no page is added, as the last case shows.
    const Case cases[] = {
        {"cpu onto memory: memory takes the free cells",
         kDefault,
         0,
         1,
         2,
         1,
         2,
         1,
         0,
         {{"Panel",
           {{TileKind::session, 0, 0, 4, 1},
            {TileKind::context, 0, 2, 4, 1},
            {TileKind::media, 4, 0, 3, 3},
            {TileKind::cpu, 2, 1, 2, 1},
            {TileKind::memory, 0, 1, 2, 1}}},
          kDefault[1],
          kDefault[2]}},
        {"memory onto media: media finds no room and gets a new page",
         kDefault,
         0,
         2,
         4,
         0,
         2,
         1,
         0,
         {{"Panel",
           {{TileKind::session, 0, 0, 4, 1},
            {TileKind::cpu, 0, 1, 2, 1},
            {TileKind::context, 0, 2, 4, 1},
            {TileKind::memory, 4, 0, 2, 1}}},
          kDefault[1],
          kDefault[2],
          {"Page 4", {{TileKind::media, 0, 0, 3, 3}}}}},
        {"past the right edge: the tile itself moves on to the next page with room",
         {{"A", {{TileKind::cpu, 0, 0, 2, 1}}},
          {"Full", {{TileKind::trackpad, 0, 0, 7, 3}}},
          {"B", {{TileKind::gpu, 0, 0, 2, 1}}}},
         0,
         0,
         6,
         0,
         2,
         1,
         0,
         {{"A", {}},
          {"Full", {{TileKind::trackpad, 0, 0, 7, 3}}},
          {"B", {{TileKind::gpu, 0, 0, 2, 1}, {TileKind::cpu, 2, 0, 2, 1}}}}},
        {"onto a new page at the end, at its own position",
         kDefault,
         2,
         0,
         1,
         0,
         3,
         3,
         3,
         {kDefault[0],
          kDefault[1],
          {"System", {{TileKind::ram, 3, 0, 2, 3}, {TileKind::cores, 5, 0, 2, 3}}},
          {"Page 4", {{TileKind::dial, 1, 0, 3, 3}}}}},
        {"a full page of small tiles spills onto one new page, in row order",
         {{"Source", {{TileKind::sessionsBoard, 0, 0, 7, 3}}},
          {"Small",
           {{TileKind::mic, 0, 2, 7, 1},
            {TileKind::git, 0, 1, 7, 1},
            {TileKind::gpu, 3, 0, 4, 1},
            {TileKind::cpu, 0, 0, 3, 1}}},
          {"Full", {{TileKind::trackpad, 0, 0, 7, 3}}}},
         0,
         0,
         0,
         0,
         7,
         3,
         1,
         {{"Source", {}},
          {"Small", {{TileKind::sessionsBoard, 0, 0, 7, 3}}},
          {"Full", {{TileKind::trackpad, 0, 0, 7, 3}}},
          {"Page 4",
           {{TileKind::cpu, 0, 0, 3, 1},
            {TileKind::gpu, 3, 0, 4, 1},
            {TileKind::git, 0, 1, 7, 1},
            {TileKind::mic, 0, 2, 7, 1}}}}},
        {"pages before the target only lose the tile; titles are renumbered",
         {{"", {{TileKind::cpu, 0, 0, 2, 1}}}, {"Sistem", {{TileKind::gpu, 0, 0, 2, 1}}}},
         0,
         0,
         2,
         0,
         2,
         1,
         1,
         {{"Page 1", {}}, {"System", {{TileKind::gpu, 0, 0, 2, 1}, {TileKind::cpu, 2, 0, 2, 1}}}}},
    };
    for (const Case& c : cases) {
        const auto pages = build(c.before);
        // A copy that keeps the id of the tile already on a page, which is what makes this a move
        // and not the addition of a second tile.
        Tile tile = pages[c.page].tiles[c.index];
        tile.x = c.x;
        tile.y = c.y;
        tile.w = c.w;
        tile.h = c.h;
        const auto result = LayoutOps::place(tile, c.target, pages);
        EXPECT_EQ(describe(result), describe(c.after)) << c.why;
        // The description shows no ids, so overlaps, tiles outside the grid and repeated ids are
        // checked separately.
        expectSound(result);
        // The tile keeps its id, and so do the tiles it displaced.
        std::size_t found = 0;
        for (const LayoutPage& page : result) {
            for (const Tile& t : page.tiles) {
                // The comparison adds 1 for a match and 0 otherwise, counting the moved tile over
                // all pages. Zero would mean it was lost, two that its old entry stayed behind.
                found += t.id == tile.id;
            }
        }
        EXPECT_EQ(found, 1u) << c.why;
    }
}

TEST(LayoutOps, PlaceRefusesAnIndexOutsideTheListAndAnImpossibleSize) {
    const auto pages = build(kDefault);
    Tile tile = pages[0].tiles[1];
    // Asks for a real move, so that an unchanged layout can only come from a refusal and not from
    // placing the tile where it already was.
    tile.x = 2;
    // With three pages, 0 to 3 are valid and 3 means a new page, so 4 is the first index too high.
    // The comparison is on the pages themselves and so includes ids and titles.
    for (const std::int64_t index : {std::int64_t{-1}, std::int64_t{4}, kMin, kMax}) {
        EXPECT_EQ(LayoutOps::place(tile, index, pages), pages) << index;
    }
    // The index is valid here and the size alone is wrong. No page, not even a new one, could hold
    // such a tile, so it must stay where it was at its old size.
    for (const GridSize size : {GridSize{8, 1}, GridSize{1, 4}, GridSize{0, 1}, GridSize{-2, 1},
                                GridSize{kMax, kMax}, GridSize{kMin, kMin}}) {
        tile.w = size.w;
        tile.h = size.h;
        EXPECT_EQ(LayoutOps::place(tile, 0, pages), pages) << size.w << "x" << size.h;
    }
}

TEST(LayoutOps, PlaceSetsAsideDisplacedTilesThatNoPageCanHold) {
    // As a phone's JSON could carry them: one far too wide, one with an overflowing size, one of
    // negative size (which covers no cell and so is never displaced), and one sane tile.
    const auto pages = *veskcore::decodeLayout(
        R"([{"id":"00000000-0000-4000-8000-000000000001","title":"Phone","tiles":[)"
        R"({"id":"00000000-0000-4000-8000-000000000002","kind":"cpu","x":0,"y":0,"w":9,"h":1},)"
        R"({"id":"00000000-0000-4000-8000-000000000003","kind":"gpu","x":0,"y":1,)"
        R"("w":9223372036854775807,"h":9223372036854775807},)"
        R"({"id":"00000000-0000-4000-8000-000000000004","kind":"git","x":0,"y":0,"w":-5,"h":2},)"
        R"({"id":"00000000-0000-4000-8000-000000000005","kind":"mic","x":6,"y":0,"w":1,"h":1}]}])");
    // Covers the first two columns of the top two rows. That hits cpu, which starts at (0,0), and
    // gpu, which starts at (0,1), but not mic in column 6.
    const Tile placed{Uuid::random(), TileKind::clock, 0, 0, 2, 2};
    const auto result = LayoutOps::place(placed, 0, pages);
    // Both displaced tiles are gone and no page was added for them, since an empty page could not
    // hold them either. The tile of negative size stays as it came, so place does not tidy up
    // tiles it has no reason to touch.
    EXPECT_EQ(describe(result), "[Phone: git@0,0 -5x2 mic@6,0 1x1 clock@0,0 2x2]");
}

TEST(LayoutOps, AddTriesPagesByDistanceFromThePreferredOne) {
    const P full{"Full", {{TileKind::trackpad, 0, 0, 7, 3}}};
    const P free{"Free", {}};
    const P other{"Other", {{TileKind::cpu, 0, 0, 2, 1}}};
    struct Case {
        const char* why;
        Shape before;
        std::int64_t preferred;
        // The page that received the tile, counted in the resulting list.
        std::int64_t index;
        Shape after;
    };
    // Pages are tried by how far their index lies from the preferred one. With preferred page 2
    // full, pages 1 and 3 come next at distance 1, and page 3 wins over the empty page 0 at
    // distance 2. A preferred index outside the list is allowed: from 5 the three pages lie 3, 4
    // and 5 away, last page first. With kMin the distance to page 1 exceeds the 64-bit range, so a
    // plain subtraction would overflow.
    const Case cases[] = {
        {"preferred page has room",
         {free, other},
         1,
         1,
         {free, {"Other", {{TileKind::cpu, 0, 0, 2, 1}, {TileKind::clock, 2, 0, 2, 1}}}}},
        {"equal distance: the lower index first",
         {other, full, free, free},
         1,
         0,
         {{"Other", {{TileKind::cpu, 0, 0, 2, 1}, {TileKind::clock, 2, 0, 2, 1}}},
          full,
          free,
          free}},
        {"nearer page before the lower index",
         {free, full, full, other},
         2,
         3,
         {free,
          full,
          full,
          {"Other", {{TileKind::cpu, 0, 0, 2, 1}, {TileKind::clock, 2, 0, 2, 1}}}}},
        {"preferred index past the end: from the last page down",
         {free, other, full},
         5,
         1,
         {free, {"Other", {{TileKind::cpu, 0, 0, 2, 1}, {TileKind::clock, 2, 0, 2, 1}}}, full}},
        {"negative preferred index: from the first page up",
         {full, other, free},
         -3,
         1,
         {full, {"Other", {{TileKind::cpu, 0, 0, 2, 1}, {TileKind::clock, 2, 0, 2, 1}}}, free}},
        {"extreme preferred index",
         {other, free},
         kMin,
         0,
         {{"Other", {{TileKind::cpu, 0, 0, 2, 1}, {TileKind::clock, 2, 0, 2, 1}}}, free}},
        {"room found: titles stay, even empty ones",
         {{"", {}}, {"Sayfa 3", {}}},
         1,
         1,
         {{"", {}}, {"Sayfa 3", {{TileKind::clock, 0, 0, 2, 1}}}}},
        {"no room anywhere: a new page, and titles renumbered",
         kDefault,
         1,
         3,
         {kDefault[0], kDefault[1], kDefault[2], {"Page 4", {{TileKind::clock, 0, 0, 2, 1}}}}},
        {"no pages at all", {}, 0, 0, {{"Page 1", {{TileKind::clock, 0, 0, 2, 1}}}}},
    };
    for (const Case& c : cases) {
        // A 2x1 tile goes to the first free place of the chosen page, which is (2,0) behind the
        // cpu tile on "Other" and (0,0) on an empty page.
        const auto result = LayoutOps::add(TileKind::clock, {2, 1}, c.preferred, build(c.before));
        EXPECT_EQ(result.index, c.index) << c.why;
        EXPECT_EQ(describe(result.pages), describe(c.after)) << c.why;
        expectSound(result.pages);
    }
}

TEST(LayoutOps, AddRefusesASizeThatFitsNoPage) {
    const auto pages = build(kDefault);
    // These sizes fail even on an empty page, so adding a page would not help. The caller is told
    // by index -1 and gets the layout back unchanged.
    for (const GridSize size :
         {GridSize{8, 1}, GridSize{1, 4}, GridSize{0, 0}, GridSize{-1, 2}, GridSize{kMax, 1}}) {
        const auto result = LayoutOps::add(TileKind::clock, size, 0, pages);
        EXPECT_EQ(result.index, -1);
        EXPECT_EQ(result.pages, pages);
    }
}

TEST(LayoutOps, RenumberedMigratesOldTitlesAndNumbersUntitledPages) {
    std::vector<LayoutPage> pages;
    // The list mixes titles to translate, titles to number and near misses that must stay: "page
    // 3" has a small letter, while "Pages" and "Sayfa" lack the space that comes before a number.
    for (const char* title : {"Sistem", "", "Oturumlar", "Page 9", "Sayfa 2", "Notes", "page 3",
                              "Touchpad", "Pages", "Sayfa", "Page ", "Trackpad"}) {
        pages.push_back(LayoutPage{Uuid::random(), title, {}});
    }
    const auto result = LayoutOps::renumbered(pages);
    std::vector<std::string> titles;
    for (const LayoutPage& page : result) {
        titles.push_back(page.title);
    }
    // A number is the page's place among all pages, not among the numbered ones: "Page 9" stands
    // fourth and becomes "Page 4", and "Page " stands eleventh and becomes "Page 11".
    EXPECT_EQ(titles, (std::vector<std::string>{"System", "Page 2", "Sessions", "Page 4", "Page 5",
                                                "Notes", "page 3", "Trackpad", "Pages", "Sayfa",
                                                "Page 11", "Trackpad"}));
    // Renaming must leave each page in its place with its id, or whatever refers to a page by id
    // would lose it.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(result[i].id, pages[i].id);
    }
}

TEST(LayoutOps, FixedPageSetsAreFullAndFresh) {
    // These pages are full as well: 15 + 4 + 2, 12 + 6 + 3 and 21 cells.
    const Shape claude = {
        {"Claude",
         {{TileKind::conversation, 0, 0, 5, 3},
          {TileKind::pending, 5, 0, 2, 2},
          {TileKind::git, 5, 2, 2, 1}}},
        {"Sessions",
         {{TileKind::sessionsBoard, 0, 0, 4, 3},
          {TileKind::github, 4, 0, 3, 2},
          {TileKind::ci, 4, 2, 3, 1}}},
        {"Trackpad", {{TileKind::trackpad, 0, 0, 7, 3}}},
    };
    const auto first = LayoutOps::defaultPages();
    EXPECT_EQ(describe(first), describe(kDefault));
    EXPECT_EQ(describe(LayoutOps::claudePages()), describe(claude));
    EXPECT_EQ(describe(LayoutOps::cleared()), "[Page 1:]");
    for (const auto& pages : {first, LayoutOps::claudePages()}) {
        expectSound(pages);
        for (const LayoutPage& page : pages) {
            // If not even a single cell can be placed, the page has no gap. Together with
            // expectSound this means that its tiles cover the grid exactly once.
            EXPECT_FALSE(Grid::firstFree({1, 1}, page.tiles)) << page.title;
        }
    }
    const auto second = LayoutOps::defaultPages();
    // Two calls give the same arrangement but new ids for pages and tiles, so the pages cannot
    // come from one shared list built once.
    EXPECT_EQ(describe(second), describe(first));
    EXPECT_NE(second[0].id, first[0].id);
    EXPECT_NE(second[0].tiles[0].id, first[0].tiles[0].id);
    EXPECT_NE(LayoutOps::cleared()[0].id, LayoutOps::cleared()[0].id);
}
