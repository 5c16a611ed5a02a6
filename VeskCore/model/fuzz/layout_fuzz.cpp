// Feeds arbitrary text to the layout JSON reader; whatever decodes must encode and decode to the
// same pages, and then goes through the placement operations, which must neither loop nor grow
// without bound on the absurd tiles a phone could send, and must put a placeable tile on the grid.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <veskcore/layout.hpp>
#include <veskcore/layout_ops.hpp>

using veskcore::GridSize;
using veskcore::LayoutPage;
using veskcore::Tile;
using veskcore::TileKind;
namespace Grid = veskcore::Grid;
namespace LayoutOps = veskcore::LayoutOps;

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::size_t tileCount(const std::vector<LayoutPage>& pages) {
    std::size_t count = 0;
    for (const LayoutPage& page : pages) {
        count += page.tiles.size();
    }
    return count;
}

bool placeable(GridSize size) {
    return size.w >= 1 && size.w <= 7 && size.h >= 1 && size.h <= 3;
}

void checkPlace(const Tile& tile, std::int64_t index, const std::vector<LayoutPage>& pages) {
    const auto result = LayoutOps::place(tile, index, pages);
    const auto count = static_cast<std::int64_t>(pages.size());
    if (index < 0 || index > count || !placeable(tile.size())) {
        check(result == pages);
        return;
    }
    // Each new page takes at least one tile, and tiles are never duplicated.
    check(result.size() <= pages.size() + tileCount(pages) + 2);
    check(tileCount(result) <= tileCount(pages) + 1);
    std::size_t found = 0;
    for (const LayoutPage& page : result) {
        for (const Tile& t : page.tiles) {
            if (t.id == tile.id) {
                ++found;
                check(Grid::isFree(t, page.tiles));
            }
        }
    }
    check(found == 1);
}

void checkAdd(TileKind kind, GridSize size, std::int64_t preferred,
              const std::vector<LayoutPage>& pages) {
    const auto result = LayoutOps::add(kind, size, preferred, pages);
    if (!placeable(size)) {
        check(result.index == -1 && result.pages == pages);
        return;
    }
    check(result.index >= 0 && static_cast<std::size_t>(result.index) < result.pages.size());
    check(result.pages.size() <= pages.size() + 1);
    const LayoutPage& page = result.pages[static_cast<std::size_t>(result.index)];
    check(!page.tiles.empty());
    const Tile& added = page.tiles.back();
    check(added.kind == kind && added.size() == size && Grid::isFree(added, page.tiles));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto pages = veskcore::decodeLayout(text);
    if (!pages) {
        return 0;
    }
    const std::string encoded = veskcore::encodeJson(*pages);
    const auto again = veskcore::decodeLayout(encoded);
    check(again && *again == *pages);
    check(veskcore::encodeJson(*again) == encoded);

    // A bounded number of operations per input keeps each run short.
    const auto count = static_cast<std::int64_t>(pages->size());
    int budget = 24;
    for (std::int64_t p = 0; p < count && budget > 0; ++p) {
        for (const Tile& tile : (*pages)[static_cast<std::size_t>(p)].tiles) {
            if (budget-- <= 0) {
                break;
            }
            checkPlace(tile, p, *pages);
            checkPlace(tile, (p + 1) % (count + 1), *pages);
            Tile moved = tile;
            moved.x = std::clamp<std::int64_t>(moved.x, -1, 7) + 1;
            moved.w = std::clamp<std::int64_t>(moved.w, 0, 8);
            checkPlace(moved, count - p, *pages);
            checkPlace(tile, -1, *pages);
            checkPlace(tile, count + 1, *pages);
            const TileKind kind = tile.kind;
            checkAdd(kind, kind.sizes()[0], p, *pages);
            checkAdd(kind, tile.size(), tile.x, *pages);
        }
    }
    checkAdd(TileKind::trackpad, {7, 3}, count, *pages);
    return 0;
}
