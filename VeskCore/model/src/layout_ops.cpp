/*
 * Arranges tiles on the 7 × 3 pages and keeps page titles in step with their positions. The Grid
 * functions handle one tile list by way of bit masks of covered cells, and the LayoutOps functions
 * apply them page by page. In LayoutOps::place, tiles that find no room travel as a queue through
 * the following pages, while add searches outward from the preferred page for a single free place.
 * Both refuse a size that fits no empty page before they change anything. Page lists come in by
 * value and are moved out again, so no state is shared between calls.
 */
#include <veskcore/layout_ops.hpp>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "cells.hpp"

namespace veskcore {

namespace {

// Whether a tile of this size fits an empty page somewhere. Every other size (too wide, too tall,
// empty or negative, as a phone's JSON may carry) fits no page at all, so cascading it onward would
// append pages without end.
bool fitsEmptyPage(GridSize size) {
    return size.w >= 1 && size.w <= Grid::columns && size.h >= 1 && size.h <= Grid::rows;
}

// Joins the masks of all tiles, one bit per cell. Tiles that overlap each other merge, and a tile
// of zero or negative size adds nothing.
std::uint32_t occupied(std::span<const Tile> tiles) {
    std::uint32_t mask = 0;
    for (const Tile& tile : tiles) {
        mask |= detail::cellMask(tile);
    }
    return mask;
}

struct Spec {
    TileKind kind;
    std::int64_t x, y, w, h;
};

// Gives the page and each tile a fresh id. Positions are taken as they stand, so a spec list must
// itself stay inside the grid and free of overlaps.
LayoutPage makePage(std::string title, std::initializer_list<Spec> specs) {
    LayoutPage page{Uuid::random(), std::move(title), {}};
    for (const Spec& s : specs) {
        page.tiles.push_back(Tile{Uuid::random(), s.kind, s.x, s.y, s.w, s.h});
    }
    return page;
}

// |index - p| without overflow for any p.
std::uint64_t distance(std::int64_t index, std::int64_t p) {
    const auto a = static_cast<std::uint64_t>(index);
    const auto b = static_cast<std::uint64_t>(p);
    // Unsigned subtraction wraps, so index 2 and p = -1 give 2 - (2^64 - 1) = 3. The comparison is
    // made on the signed values, since the casts turn a negative p into a huge number.
    return index >= p ? a - b : b - a;
}

}  // namespace

// For a width of 3 the last column allowed is 7 - 3 = 4.
bool Grid::fits(const Tile& tile) {
    // Subtracting the size (known small) from the grid's extent cannot overflow; adding it to an
    // arbitrary position could.
    return fitsEmptyPage(tile.size()) && tile.x >= 0 && tile.y >= 0 && tile.x <= columns - tile.w &&
           tile.y <= rows - tile.h;
}

bool Grid::isFree(const Tile& tile, std::span<const Tile> tiles) {
    if (!fits(tile)) {
        return false;
    }
    return std::none_of(tiles.begin(), tiles.end(), [&](const Tile& other) {
        return other.id != tile.id && tile.overlaps(other);
    });
}

std::optional<GridPosition> Grid::firstFree(GridSize size, std::span<const Tile> tiles) {
    if (!fitsEmptyPage(size)) {
        return std::nullopt;
    }
    const std::uint32_t taken = occupied(tiles);
    // The size check above keeps both sums small and guarantees at least one candidate; a 7 × 3
    // tile has exactly one, (0, 0). With cells 0 to 3 taken, a 2 × 1 tile gets (4, 0).
    for (std::int64_t y = 0; y + size.h <= rows; ++y) {
        for (std::int64_t x = 0; x + size.w <= columns; ++x) {
            if ((detail::cellMask(x, y, size.w, size.h) & taken) == 0) {
                return GridPosition{x, y};
            }
        }
    }
    return std::nullopt;
}

GridPlacement Grid::place(const Tile& tile, std::span<const Tile> tiles) {
    if (!fits(tile)) {
        return {{tiles.begin(), tiles.end()}, {tile}};
    }
    const std::uint32_t covered = detail::cellMask(tile);
    GridPlacement result;
    std::vector<Tile> displaced;
    for (const Tile& other : tiles) {
        if (other.id == tile.id) {
            // Dropping the old copy lets a tile move within its page without displacing itself.
            continue;
        }
        if ((detail::cellMask(other) & covered) != 0) {
            displaced.push_back(other);
        } else {
            result.tiles.push_back(other);
        }
    }
    // List order need not match screen order, so the displaced tiles are sorted by row and then
    // column. The stable sort keeps list order for tiles at the same position.
    std::stable_sort(displaced.begin(), displaced.end(), [](const Tile& a, const Tile& b) {
        return std::pair(a.y, a.x) < std::pair(b.y, b.x);
    });
    // The tile must be in the list before the search below, or a displaced tile could be given the
    // cells just claimed. Each moved tile is appended for the same reason.
    result.tiles.push_back(tile);
    for (Tile& moved : displaced) {
        if (const auto position = firstFree(moved.size(), result.tiles)) {
            moved.x = position->x;
            moved.y = position->y;
            result.tiles.push_back(std::move(moved));
        } else {
            // Also reached by a displaced tile whose size fits no page, since firstFree gives
            // nothing for it.
            result.overflow.push_back(std::move(moved));
        }
    }
    return result;
}

std::vector<LayoutPage> LayoutOps::place(const Tile& tile, std::int64_t pageIndex,
                                         std::vector<LayoutPage> pages) {
    // The cast is reached only when the index is not negative, so it keeps its value.
    if (pageIndex < 0 || static_cast<std::uint64_t>(pageIndex) > pages.size() ||
        !fitsEmptyPage(tile.size())) {
        return pages;
    }
    // Runs after the refusals, so a refused call leaves the tile where it was. A page emptied here
    // stays in the list.
    for (LayoutPage& page : pages) {
        std::erase_if(page.tiles, [&](const Tile& other) { return other.id == tile.id; });
    }
    // Terminates: every queued tile fits an empty page, and each appended page starts empty, so
    // each pass over a new page takes at least one tile off the queue.
    std::vector<Tile> queue;
    bool firstPass = true;
    for (auto i = static_cast<std::size_t>(pageIndex);; ++i) {
        if (i == pages.size()) {
            pages.push_back(LayoutPage{Uuid::random(), "", {}});
        }
        // Taken after the possible push_back, which may reallocate the list and would leave an
        // earlier reference dangling.
        std::vector<Tile>& tiles = pages[i].tiles;
        std::vector<Tile> next;
        if (firstPass) {
            // If the tile's size is fine but its position runs off the grid, it comes back as the
            // overflow and is queued for the next page's first free place.
            GridPlacement placed = Grid::place(tile, tiles);
            tiles = std::move(placed.tiles);
            next = std::move(placed.overflow);
            firstPass = false;
        } else {
            for (Tile& queued : queue) {
                if (const auto position = Grid::firstFree(queued.size(), tiles)) {
                    queued.x = position->x;
                    queued.y = position->y;
                    tiles.push_back(std::move(queued));
                } else {
                    next.push_back(std::move(queued));
                }
            }
        }
        // The loop's end depends on this: a tile with w = 9 would never leave the queue, and each
        // pass would append another page.
        std::erase_if(next, [](const Tile& t) { return !fitsEmptyPage(t.size()); });
        if (next.empty()) {
            break;
        }
        queue = std::move(next);
    }
    return renumbered(std::move(pages));
}

AddResult LayoutOps::add(TileKind kind, GridSize size, std::int64_t preferredIndex,
                         std::vector<LayoutPage> pages) {
    if (!fitsEmptyPage(size)) {
        return {std::move(pages), -1};
    }
    std::vector<std::int64_t> order(pages.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<std::int64_t>(i);
    }
    // The indices start in ascending order and the sort is stable, so ties go to the lower page.
    // With four pages and a preferred index of 1 the order is 1, 0, 2, 3; with 9 it is 3, 2, 1, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return distance(a, preferredIndex) < distance(b, preferredIndex);
    });
    for (const std::int64_t index : order) {
        auto& tiles = pages[static_cast<std::size_t>(index)].tiles;
        if (const auto position = Grid::firstFree(size, tiles)) {
            tiles.push_back(Tile{Uuid::random(), kind, position->x, position->y, size.w, size.h});
            return {std::move(pages), index};
        }
    }
    pages.push_back(
        LayoutPage{Uuid::random(), "", {Tile{Uuid::random(), kind, 0, 0, size.w, size.h}}});
    // Computed before the return statement moves the list away.
    const auto index = static_cast<std::int64_t>(pages.size()) - 1;
    return {renumbered(std::move(pages)), index};
}

std::vector<LayoutPage> LayoutOps::renumbered(std::vector<LayoutPage> pages) {
    // Titles of earlier versions of the app, which named pages in Turkish.
    static constexpr std::pair<std::string_view, std::string_view> kMigrations[] = {
        {"Sistem", "System"},
        {"Oturumlar", "Sessions"},
        {"Touchpad", "Trackpad"},
    };
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string& title = pages[i].title;
        for (const auto& [from, to] : kMigrations) {
            if (title == from) {
                title = to;
                break;
            }
        }
        // Runs after the migration, on the new title. "Page 7" in first place becomes "Page 1",
        // and so does "Page notes", because the prefix alone decides; "System" stays.
        if (title.empty() || title.starts_with("Page ") || title.starts_with("Sayfa ")) {
            title = "Page " + std::to_string(i + 1);
        }
    }
    return pages;
}

std::vector<LayoutPage> LayoutOps::defaultPages() {
    using K = TileKind;
    // Each spec is kind, x, y, w, h. The first page fills the grid with 4 + 2 + 2 + 4 + 9 = 21
    // cells; a changed size has to be made up for by its neighbours.
    return {
        makePage("Panel", {{K::session, 0, 0, 4, 1},
                           {K::cpu, 0, 1, 2, 1},
                           {K::memory, 2, 1, 2, 1},
                           {K::context, 0, 2, 4, 1},
                           {K::media, 4, 0, 3, 3}}),
        makePage("Claude", {{K::session, 0, 0, 4, 1},
                            {K::stats, 4, 0, 3, 1},
                            {K::conversation, 0, 1, 5, 2},
                            {K::pending, 5, 1, 2, 2}}),
        makePage("System", {{K::dial, 0, 0, 3, 3}, {K::ram, 3, 0, 2, 3}, {K::cores, 5, 0, 2, 3}}),
    };
}

std::vector<LayoutPage> LayoutOps::claudePages() {
    using K = TileKind;
    return {
        makePage("Claude",
                 {{K::conversation, 0, 0, 5, 3}, {K::pending, 5, 0, 2, 2}, {K::git, 5, 2, 2, 1}}),
        makePage("Sessions",
                 {{K::sessionsBoard, 0, 0, 4, 3}, {K::github, 4, 0, 3, 2}, {K::ci, 4, 2, 3, 1}}),
        makePage("Trackpad", {{K::trackpad, 0, 0, 7, 3}}),
    };
}

// One empty page rather than an empty list, with the title renumbered would give it.
std::vector<LayoutPage> LayoutOps::cleared() {
    return {makePage("Page 1", {})};
}

}  // namespace veskcore
