#include <brindlex/controller/phone_layouts.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <QRect>

#include <veskcore/grid_geometry.hpp>
#include <veskcore/layout_ops.hpp>

#include "picture_budget.hpp"

namespace brindlex {

namespace {

// How a frame's tile grid maps onto its picture.
struct Cutting {
    veskcore::GridGeometry grid;
    double scale;  // pixels per point, on both axes
};

bool allFinite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Nothing on the way checks the phone's numbers: a width of 0, a grid too small for its gaps or
// values that are not finite would make rectangles whose conversion to pixels is undefined.
// Such a frame cuts nothing.
std::optional<Cutting> cuttingOf(const veskcore::MirrorFrameRecord& frame, const QImage& picture) {
    if (picture.isNull()) {
        return std::nullopt;
    }
    const Cutting cutting{
        .grid = {{frame.gridX, frame.gridY, frame.gridWidth, frame.gridHeight}, frame.gridGap},
        .scale = picture.width() / frame.width,
    };
    const veskcore::GridGeometry& grid = cutting.grid;
    if (!allFinite({grid.grid.x, grid.grid.y, grid.cellWidth(), grid.cellHeight(), grid.gap,
                    cutting.scale}) ||
        grid.cellWidth() <= 0 || grid.cellHeight() <= 0 || cutting.scale <= 0) {
        return std::nullopt;
    }
    return cutting;
}

// The tile's rectangle in the picture's pixels: scaled, widened outwards to whole pixels and
// clipped to the picture (in floating point, so that absurd tiles never reach an integer), or
// none when nothing of it lies on the picture.
std::optional<QRect> pixelRect(const veskcore::Tile& tile, const Cutting& c, QSize picture) {
    const auto [x, y, width, height] = c.grid.tileRect(tile);
    // Origin and size are scaled apart and the far edge is their sum: scaling the far edge itself
    // can land a hair past a whole pixel and widen the cut by one.
    const double minX = x * c.scale;
    const double minY = y * c.scale;
    const double scaledWidth = width * c.scale;
    const double scaledHeight = height * c.scale;
    if (!(scaledWidth > 0 && scaledHeight > 0)) {
        return std::nullopt;  // a tile of no cells shows nothing
    }
    double left = std::floor(minX);
    double top = std::floor(minY);
    double right = std::ceil(minX + scaledWidth);
    double bottom = std::ceil(minY + scaledHeight);
    if (!allFinite({left, top, right, bottom})) {
        return std::nullopt;
    }
    left = std::max(left, 0.0);
    top = std::max(top, 0.0);
    right = std::min(right, static_cast<double>(picture.width()));
    bottom = std::min(bottom, static_cast<double>(picture.height()));
    if (left >= right || top >= bottom) {
        return std::nullopt;
    }
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                 static_cast<int>(bottom - top));
}

// The grid cells a tile covers, one bit each; none for a tile that does not lie on the grid.
std::uint32_t cellsOf(const veskcore::Tile& tile) {
    if (!veskcore::Grid::fits(tile)) {
        return 0;
    }
    std::uint32_t cells = 0;
    for (auto row = tile.y; row < tile.y + tile.h; ++row) {
        for (auto column = tile.x; column < tile.x + tile.w; ++column) {
            cells |= std::uint32_t{1} << (row * veskcore::Grid::columns + column);
        }
    }
    return cells;
}

// Takes the dropped pictures of the one shelf out of a phone's pictures.
void takeOut(PhoneLayouts::Pictures& pictures, const std::vector<PictureBudget::Place>& dropped,
             PictureBudget::Shelf shelf) {
    for (const auto& place : dropped) {
        if (place.shelf == shelf) {
            pictures.erase(place.key);
        }
    }
}

// The same for an observed map of every phone's pictures, which notifies only when it changes.
void dropPictures(Observed<std::map<std::string, PhoneLayouts::Pictures>>& all,
                  const std::string& spki, const std::vector<PictureBudget::Place>& dropped,
                  PictureBudget::Shelf shelf) {
    if (std::none_of(dropped.begin(), dropped.end(),
                     [&](const auto& place) { return place.shelf == shelf; })) {
        return;
    }
    all.modify([&](auto& pictures) {
        if (const auto phone = pictures.find(spki); phone != pictures.end()) {
            takeOut(phone->second, dropped, shelf);
        }
    });
}

}  // namespace

std::string tileKey(const veskcore::Tile& tile) {
    return tile.id.uuidString() + "-" + std::to_string(tile.w) + "x" + std::to_string(tile.h);
}

PhoneLayouts::PhoneLayouts() : pictureBudget_(std::make_unique<PictureBudget>()) {}

PhoneLayouts::~PhoneLayouts() = default;

void PhoneLayouts::attach(std::shared_ptr<veskcore::VeskAgentProtocol> agent) {
    agent_ = std::move(agent);
}

void PhoneLayouts::detach() {
    agent_.reset();
}

void PhoneLayouts::receiveLayout(const std::string& spki, const std::string& layoutJson) {
    auto pages = veskcore::decodeLayout(layoutJson);
    if (!pages) {
        return;  // not the phone's page list: dropped
    }
    layouts_.modify([&](auto& layouts) { layouts[spki] = std::move(*pages); });
}

void PhoneLayouts::sendLayout(const std::vector<veskcore::LayoutPage>& pages,
                              const std::string& spki) {
    layouts_.modify([&](auto& layouts) { layouts[spki] = pages; });
    if (agent_) {
        agent_->sendLayout(spki, veskcore::encodeJson(pages));
    }
}

void PhoneLayouts::setMirror(const std::string& spki, bool active, std::int64_t page) {
    if (agent_) {
        agent_->setMirror(spki, active,
                          static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                              page, 0, std::numeric_limits<std::uint32_t>::max())));
    }
    if (active) {
        mirrorsStopped_.erase(spki);
        return;
    }
    mirrorsStopped_.insert(spki);
    mirrorInfo_.modify([&](auto& infos) { infos.erase(spki); });
    pictureBudget_->forget(spki);
    for (auto* pictures : {&tileShots_, &renderedShots_}) {
        if ((*pictures)->contains(spki)) {
            pictures->modify([&](auto& all) { all.erase(spki); });
        }
    }
}

void PhoneLayouts::receiveMirror(const std::string& spki, const veskcore::MirrorFrameRecord& frame,
                                 const QImage& picture) {
    if (mirrorsStopped_.contains(spki)) {
        return;
    }
    const MirrorInfo info{
        .size = {frame.width, frame.height},
        .grid = {frame.gridX, frame.gridY, frame.gridWidth, frame.gridHeight},
        .gap = frame.gridGap,
        .page = frame.page,
    };
    const auto known = mirrorInfo_->find(spki);
    if (known == mirrorInfo_->end() || !(known->second == info)) {
        mirrorInfo_.modify([&](auto& infos) { infos[spki] = info; });
    }

    const auto layout = layouts_->find(spki);
    if (layout == layouts_->end() || frame.page >= layout->second.size()) {
        return;  // a page the app does not know: nothing to cut it into
    }
    const auto knownShots = tileShots_->find(spki);
    Pictures shots = knownShots == tileShots_->end() ? Pictures{} : knownShots->second;
    std::vector<PictureBudget::Place> dropped;
    if (const auto cutting = cuttingOf(frame, picture)) {
        // Only tiles on the grid that overlap no earlier one are cut: the phone draws nothing else,
        // and it keeps the pixels copied per frame within one picture even for a page of a
        // thousand tiles stacked on each other.
        std::uint32_t taken = 0;
        for (const veskcore::Tile& tile : layout->second[frame.page].tiles) {
            const std::uint32_t cells = cellsOf(tile);
            if (cells == 0 || (cells & taken) != 0) {
                continue;
            }
            taken |= cells;
            // A tile off the picture keeps the picture it had.
            if (const auto rect = pixelRect(tile, *cutting, picture.size())) {
                const std::string key = tileKey(tile);
                QImage cut = picture.copy(*rect);
                const std::size_t cost = PictureBudget::cost(cut, key);
                shots[key] = std::move(cut);
                auto gone = pictureBudget_->store(spki, {PictureBudget::Shelf::cut, key}, cost);
                dropped.insert(dropped.end(), gone.begin(), gone.end());
            }
        }
    }
    takeOut(shots, dropped, PictureBudget::Shelf::cut);
    tileShots_.modify([&](auto& all) { all[spki] = std::move(shots); });
    dropPictures(renderedShots_, spki, dropped, PictureBudget::Shelf::rendered);
}

void PhoneLayouts::receiveTileShot(const std::string& spki, const std::string& key,
                                   const QImage& picture) {
    if (mirrorsStopped_.contains(spki)) {
        return;
    }
    const auto dropped = pictureBudget_->store(spki, {PictureBudget::Shelf::rendered, key},
                                               PictureBudget::cost(picture, key));
    renderedShots_.modify([&](auto& shots) {
        Pictures& phone = shots[spki];
        phone[key] = picture;
        takeOut(phone, dropped, PictureBudget::Shelf::rendered);
    });
    dropPictures(tileShots_, spki, dropped, PictureBudget::Shelf::cut);
}

}  // namespace brindlex
