/*
 * Checks the fixed tables behind tile kinds and categories, the cell arithmetic of tiles, and the
 * text and byte forms of ids. Tables are compared with listings written out by hand, in order, so
 * adding, renaming or moving a kind means updating the lists here. Geometry cases use a grid of 21
 * cells, numbered 0 to 20 with seven to a row, and include the limits of 64-bit integers to show
 * that nothing overflows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <veskcore/tile.hpp>
#include <veskcore/uuid.hpp>

using veskcore::GridSize;
using veskcore::Tile;
using veskcore::TileCategory;
using veskcore::TileKind;
using veskcore::Uuid;

namespace {

// The ends of the 64-bit range, used below as positions and sizes that plain addition or
// multiplication would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Turns kinds into strings so that a whole list is compared in one check, including its order and
// any duplicates, and a failure prints readable names.
std::vector<std::string> rawValues(const std::vector<TileKind>& kinds) {
    std::vector<std::string> out;
    for (const TileKind kind : kinds) {
        out.emplace_back(kind.rawValue());
    }
    return out;
}

std::vector<std::string> titles(const std::vector<TileKind>& kinds) {
    std::vector<std::string> out;
    for (const TileKind kind : kinds) {
        out.emplace_back(kind.title());
    }
    return out;
}

// Gives each tile a fresh random id and a fixed kind, so that a geometry check depends on the four
// numbers alone.
Tile tileAt(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return Tile{Uuid::random(), TileKind::cpu, x, y, w, h};
}

// Both ends are included: range(0, 20) is the whole grid of 21 cells. It is empty when from is
// greater than to.
std::set<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::set<std::int64_t> out;
    for (std::int64_t i = from; i <= to; ++i) {
        out.insert(i);
    }
    return out;
}

}  // namespace

TEST(TileKind, RawValuesInDeclarationOrderReadBackExactly) {
    const std::vector<std::string> expected = {
        "session",      "context",       "cpu",      "memory",   "media",  "stats",
        "conversation", "pending",       "dial",     "ram",      "cores",  "gpu",
        "network",      "disks",         "battery",  "topApps",  "clock",  "worldClock",
        "pomodoro",     "stopwatch",     "calendar", "todo",     "github", "ci",
        "git",          "sessionsBoard", "activity", "launcher", "mic",    "systemKeys",
        "trackpad"};
    const auto all = TileKind::allCases();
    // The list must match exactly, in order, because the later tests in this file rely on
    // declaration order for their expected results.
    ASSERT_EQ(rawValues({all.begin(), all.end()}), expected);
    for (const TileKind kind : all) {
        EXPECT_EQ(TileKind::fromRawValue(kind.rawValue()), kind);
        EXPECT_EQ(kind.id(), kind.rawValue());
    }
    // Near misses: other case, a blank at either end, and empty text. Reading a raw value neither
    // trims nor folds case, unlike the palette search tested further down.
    for (const std::string_view raw : {"CPU", "topapps", "Session", " cpu", "cpu ", ""}) {
        EXPECT_FALSE(TileKind::fromRawValue(raw)) << raw;
    }
    // The explicit length keeps the trailing zero byte in the view. Without it the view would end
    // at that byte and equal the valid "cpu".
    EXPECT_FALSE(TileKind::fromRawValue(std::string_view("cpu\0", 4)));
}

// The palette's sections with no query: categories in order, each with its kinds' titles in
// declaration order. Checks titles, categories and both orders against one independent listing.
TEST(TileCategory, PaletteSectionsListEveryKindOnce) {
    struct Section {
        std::string_view raw, title, symbol;
        std::vector<std::string> titles;
    };
    const std::vector<Section> expected = {
        {"claude",
         "Claude",
         "sparkles",
         {"Session Picker", "Session Status", "Time & Approvals", "Last Prompt & Reply",
          "Pending Request", "All Sessions", "Claude Activity"}},
        {"system",
         "System",
         "cpu",
         {"CPU", "Memory", "CPU Dial", "Memory Column", "Cores", "GPU", "Network", "Disks",
          "Battery", "Top Apps"}},
        {"media", "Media & Audio", "music.note", {"Media", "Microphone"}},
        {"developer",
         "Developer",
         "chevron.left.forwardslash.chevron.right",
         {"GitHub Pull Requests", "CI Status", "Git Status"}},
        {"time",
         "Time & Focus",
         "clock",
         {"Clock", "World Clock", "Pomodoro", "Stopwatch", "Today's Calendar", "To-Do"}},
        {"control",
         "Control",
         "slider.horizontal.3",
         {"App Launcher", "System Keys", "Trackpad & Keyboard"}},
    };
    const auto all = TileCategory::allCases();
    // Must stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(all.size(), expected.size());
    std::size_t kinds = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const TileCategory category = all[i];
        EXPECT_EQ(category.rawValue(), expected[i].raw);
        EXPECT_EQ(category.id(), expected[i].raw);
        EXPECT_EQ(category.title(), expected[i].title);
        EXPECT_EQ(category.symbol(), expected[i].symbol);
        EXPECT_EQ(TileCategory::fromRawValue(expected[i].raw), category);
        EXPECT_EQ(titles(category.kinds()), expected[i].titles) << expected[i].raw;
        for (const TileKind kind : category.kinds()) {
            // Checks the link in the other direction: a kind listed under a category must name
            // that category as its own, so no kind can sit in two sections.
            EXPECT_EQ(kind.category(), category);
        }
        kinds += category.kinds().size();
    }
    // The sections hold 7 + 10 + 2 + 3 + 6 + 3 = 31 kinds, as many as are declared. Together with
    // the checks in the loop this shows that no kind is left out of the palette.
    EXPECT_EQ(kinds, TileKind::allCases().size());
}

TEST(TileKind, SizesStartWithTheNewTileSizeAndFitTheGrid) {
    struct Case {
        TileKind kind;
        std::vector<GridSize> sizes;
    };
    // Order counts, since the first entry is the size a new tile gets. For trackpad that is 4 by
    // 3, ahead of the smaller 3 by 2, so the lists are not sorted by area.
    const Case cases[] = {
        {TileKind::session, {{2, 1}, {3, 1}, {4, 1}}},
        {TileKind::conversation, {{3, 2}, {4, 2}, {5, 2}, {5, 3}}},
        {TileKind::disks, {{2, 1}, {3, 1}, {2, 2}}},
        {TileKind::ci, {{2, 2}, {3, 1}, {3, 2}}},
        {TileKind::sessionsBoard, {{4, 2}, {4, 3}, {5, 3}, {7, 3}}},
        {TileKind::trackpad, {{4, 3}, {3, 2}, {5, 3}, {7, 3}}},
        {TileKind::media, {{2, 3}, {3, 3}}},
    };
    for (const Case& c : cases) {
        const auto sizes = c.kind.sizes();
        EXPECT_EQ(std::vector<GridSize>(sizes.begin(), sizes.end()), c.sizes) << c.kind.rawValue();
    }
    // Holds for all kinds, not just the rows above: at least two sizes to choose from, and none
    // larger than the grid of 7 by 3.
    for (const TileKind kind : TileKind::allCases()) {
        EXPECT_GE(kind.sizes().size(), 2u) << kind.rawValue();
        for (const GridSize size : kind.sizes()) {
            EXPECT_TRUE(size.w >= 1 && size.w <= 7 && size.h >= 1 && size.h <= 3)
                << kind.rawValue();
        }
    }
}

TEST(TileKind, OnlyLocalKindsWorkWithoutTheMac) {
    std::vector<std::string> local;
    for (const TileKind kind : TileKind::allCases()) {
        if (!kind.needsMac()) {
            local.emplace_back(kind.rawValue());
        }
    }
    // Listed in declaration order, because the loop walks allCases(). A new kind that works alone
    // has to be added here at its place in that order.
    EXPECT_EQ(local, (std::vector<std::string>{"clock", "worldClock", "pomodoro", "stopwatch",
                                               "calendar", "todo", "sessionsBoard", "activity"}));
}

TEST(TileKind, MatchesSearchesTitleSubtitleAndCategoryTitle) {
    // The expected result for blank queries, which match every kind.
    std::vector<std::string> all;
    for (const TileKind kind : TileKind::allCases()) {
        all.emplace_back(kind.rawValue());
    }
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    // A query is trimmed at both ends and compared without regard to case, as a part of the
    // searched texts. "time" finds stats by its title "Time & Approvals" and the other six by
    // their category "Time & Focus". "Audio" finds media and mic by "Media & Audio". "cpu" finds
    // topApps although neither "Top Apps" nor "System" contains it, which leaves the subtitle.
    // Blanks inside a query count, so "c p u" finds nothing.
    const Case cases[] = {
        {"this computer", {"gpu", "battery", "launcher", "mic", "trackpad"}},
        {"time", {"stats", "clock", "worldClock", "pomodoro", "stopwatch", "calendar", "todo"}},
        {"Audio", {"media", "mic"}},
        {"cpu", {"cpu", "dial", "topApps"}},
        {" \tCPU\r\n", {"cpu", "dial", "topApps"}},
        // No-break space and ideographic space are blanks too.
        {"\xC2\xA0"
         "cPu"
         "\xE3\x80\x80",
         {"cpu", "dial", "topApps"}},
        {"developer", {"github", "ci", "git"}},
        {"last 22", {"cpu"}},
        {"", all},
        {"   \n\t", all},
        // Raw values and symbols are not searched.
        {"topapps", {}},
        {"sparkles", {}},
        {"c p u", {}},
        {"caf\xC3\xA9", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        for (const TileKind kind : TileKind::allCases()) {
            if (kind.matches(c.query)) {
                found.emplace_back(kind.rawValue());
            }
        }
        EXPECT_EQ(found, c.expected) << "query '" << c.query << "'";
    }
}

TEST(Tile, CellsFollowTheFormulaWithinTheGridsIndices) {
    struct Case {
        std::int64_t x, y, w, h;
        std::set<std::int64_t> cells;
    };
    // A cell's index is y * 7 + x, and indices outside 0 to 20 are dropped. The first row starts
    // at 1 * 7 + 5 = 12, giving 12 and 13, then 19 and 20 one row down. A negative x can still
    // land inside: -1 in row 1 is 6. With x = kMin and w = kMax in row 1, the last index is 7 +
    // kMin + kMax - 1 = 5, so cells 0 to 5 remain.
    const Case cases[] = {
        {5, 1, 2, 2, {12, 13, 19, 20}},
        {0, 0, 7, 3, range(0, 20)},
        {0, 2, 1, 1, {14}},
        // Wider than what is left of the row: the formula wraps into the next row's indices.
        {6, 0, 2, 1, {6, 7}},
        {-1, 1, 1, 1, {6}},
        {-14, 2, 1, 1, {0}},
        {0, 0, 0, 1, {}},
        {0, 0, 1, 0, {}},
        {2, 1, -3, 2, {}},
        // Indices beyond 20 are no cell of the grid and are left out.
        {6, 2, 2, 2, {20}},
        {0, 3, 7, 3, {}},
        // Absurd values: no loop over the size, no overflow.
        {0, 0, kMax, 1, range(0, 20)},
        {kMin, kMin, kMax, kMax, {}},
        {kMin, 1, kMax, 1, range(0, 5)},
        {kMax, 0, kMax, 1, {}},
        {0, -1, 7, kMax, range(0, 20)},
        {0, kMin, 7, kMax, {}},
        {0, -5, 1, 100, {0, 7, 14}},
        {kMax, kMax, 1, 1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tileAt(c.x, c.y, c.w, c.h).cells(), c.cells)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(Tile, OverlapsBySharedCellsWhateverTheIds) {
    // Covers the cells 0, 1, 7 and 8, which the cases below are measured against.
    const Tile a = tileAt(0, 0, 2, 2);
    Tile same = a;
    EXPECT_TRUE(a.overlaps(same));
    // The copy keeps the id and now differs in kind; neither has a say in whether two tiles
    // overlap.
    same.kind = TileKind::gpu;
    EXPECT_TRUE(a.overlaps(same));

    struct Case {
        Tile other;
        bool overlaps;
    };
    // The tile at (1, 1) is cell 8 and overlaps; the one at (2, 0) covers 2, 3, 9 and 10 and does
    // not. A tile without cells overlaps nothing, even at the same position. The last one starts
    // left of the grid but is wide enough to reach cell 0.
    const Case cases[] = {
        {tileAt(1, 1, 1, 1), true},
        {tileAt(2, 0, 2, 2), false},  // touches along the right edge
        {tileAt(0, 2, 7, 1), false},  // touches along the bottom edge
        {tileAt(1, 1, 5, 2), true},
        {tileAt(0, 0, 0, 0), false},
        {tileAt(kMin, kMin, kMax, kMax), false},
        {tileAt(-1, 0, kMax, 1), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(a.overlaps(c.other), c.overlaps) << c.other.x << "," << c.other.y;
        // Overlap has to give the same answer from either side.
        EXPECT_EQ(c.other.overlaps(a), c.overlaps);
    }
    // A tile reaching past the right edge covers index 7, which is column 0 of row 1.
    EXPECT_TRUE(tileAt(6, 0, 2, 1).overlaps(tileAt(0, 1, 1, 1)));
}

TEST(Tile, EqualValuesAreEqualAndHashEqually) {
    const Tile a{Uuid::random(), TileKind::git, 1, 2, 2, 1};
    // Lookup in the set needs the hash and the equality to agree: a separate copy must be found.
    std::unordered_set<Tile> set{a};
    Tile b = a;
    EXPECT_EQ(a, b);
    EXPECT_TRUE(set.contains(b));
    b.h = 2;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), (GridSize{2, 1}));
    std::unordered_set<GridSize> sizes{{2, 1}};
    EXPECT_TRUE(sizes.contains(GridSize{2, 1}));
    // Width and height are not interchangeable, neither in equality nor in lookup.
    EXPECT_FALSE(sizes.contains(GridSize{1, 2}));
}

TEST(Uuid, WritesUpperCaseAndReadsEitherCase) {
    const auto uuid = Uuid::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->uuidString(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(Uuid::fromString(uuid->uuidString()), uuid);
    // Bytes follow the order of the text: byte 0 comes from the leading "0a" and byte 15 from the
    // final "4d".
    EXPECT_EQ(uuid->bytes()[0], 0x0a);
    EXPECT_EQ(uuid->bytes()[15], 0x4d);
}

TEST(Uuid, RefusesAnythingButThe36CharacterForm) {
    // Several texts have the right length of 36 and fail on content alone: a digit G, a hyphen one
    // place late, an underscore for a hyphen, a blank at either end, and a leading plus sign,
    // which some number parsers would accept.
    for (const std::string_view text : {
             "",
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4",
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D0",
             "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D",
             "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}",
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G",
             "0A1B2C3D4-E5F-4A6B-8C7D-9E0F1A2B3C4D",
             "0A1B2C3D-4E5F-4A6B-8C7D_9E0F1A2B3C4D",
             " 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4",
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4 ",
             "+A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
         }) {
        EXPECT_FALSE(Uuid::fromString(text)) << text;
    }
}

TEST(Uuid, RandomIsVersion4AndFresh) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        // The upper half of byte 6 is the version, 4. The top two bits of byte 8 are the variant,
        // binary 10, which is 2 after the shift.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        // Character 14 opens the third group, after 8 + 1 + 4 + 1 characters, and shows the same
        // version digit in the text.
        EXPECT_EQ(uuid.uuidString()[14], '4');
        // insert() reports false for an id seen before, so one repeat among the 64 fails the test.
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}
