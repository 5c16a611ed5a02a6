#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <veskcore/layout.hpp>
#include <veskcore/tile.hpp>

namespace veskcore {

// A column and a row of the grid.
struct GridPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;

    friend bool operator==(const GridPosition&, const GridPosition&) = default;
};

// One page's tiles after a placement, and the tiles that found no room on it.
struct GridPlacement {
    std::vector<Tile> tiles;
    std::vector<Tile> overflow;
};

// Operations on one page's tile list.
namespace Grid {

// Whether the tile lies wholly inside the grid. A tile must cover at least one cell: a size of
// zero or below (possible only in a phone's JSON) names no place on the grid.
bool fits(const Tile& tile);
// Fits, and overlaps no tile of the list that has another id (so a tile can be tested against its
// own page).
bool isFree(const Tile& tile, std::span<const Tile> tiles);
// The first position, by row from the top and then by column from the left, where a tile of this
// size fits and overlaps no tile of the list, whatever their ids.
std::optional<GridPosition> firstFree(GridSize size, std::span<const Tile> tiles);
// Puts the tile at its own position: tiles with its id are dropped, the tiles it overlaps move to
// the first free places of the page (top to bottom, left to right) or, without one, to the
// overflow. A tile that does not fit is itself the whole overflow and the list stays unchanged.
GridPlacement place(const Tile& tile, std::span<const Tile> tiles);

}  // namespace Grid

// The page list after adding a tile, and the index of the page that received it.
struct AddResult {
    std::vector<LayoutPage> pages;
    std::int64_t index = 0;
};

// Operations on the page list. None keeps state; each returns a new list.
namespace LayoutOps {

// Moves the tile onto page `pageIndex` at its own position (an index equal to the number of pages
// appends a page). The tile's id leaves every page first; tiles it displaces go to the first free
// place of that page, then of the following pages, then of new pages; titles are renumbered.
// Refused, giving the pages unchanged: an index below 0 or above the number of pages, and a tile
// whose size fits no empty page. A displaced tile whose size fits no empty page (only a phone's
// JSON holds such tiles) is set aside: it ends up on no page, since no page could ever take it.
std::vector<LayoutPage> place(const Tile& tile, std::int64_t pageIndex,
                              std::vector<LayoutPage> pages);

// Adds a new tile of the kind and size at the first free place of the preferred page, else of the
// nearest page that has one (the lower index first at equal distance), else on a new page at
// (0, 0); only in that last case are titles renumbered. A preferred index outside the list is
// skipped. A size that fits no empty page is refused: the pages unchanged and the index -1.
AddResult add(TileKind kind, GridSize size, std::int64_t preferredIndex,
              std::vector<LayoutPage> pages);

// Migrates the old titles "Sistem", "Oturumlar" and "Touchpad", then names every page whose title
// is empty or begins with "Page " or "Sayfa " after its position: "Page 1", "Page 2", ...
std::vector<LayoutPage> renumbered(std::vector<LayoutPage> pages);

// The fixed page sets, with fresh ids on every call. Every page of the first two is full.
std::vector<LayoutPage> defaultPages();
std::vector<LayoutPage> claudePages();
std::vector<LayoutPage> cleared();

}  // namespace LayoutOps

}  // namespace veskcore
