/*
 * Holds the view state of a phone layout editor (phone, page, selection, drag, pending
 * confirmation) and turns edits into whole page lists that are sent to the phone. The pages
 * themselves are not kept here: the getters derive them from the phone layouts on each call.
 * Setters and edits open a Batch, and changes of the observed signals call refresh() directly;
 * both ways end in one changed signal. Between appear() and disappear() the view also asks the
 * current phone for its mirror and moves that request when the current phone changes.
 */
#include <brindlex/editor/layout_editor_view.hpp>

#include <algorithm>
#include <utility>

#include <veskcore/layout_ops.hpp>

namespace brindlex {

namespace LayoutOps = veskcore::LayoutOps;
using veskcore::LayoutPage;
using veskcore::Tile;
using veskcore::Uuid;

namespace {

// The sign is tested first, because a negative index cast to unsigned would become a huge number;
// an empty list has no valid index.
bool isIndexOf(std::int64_t index, const std::vector<LayoutPage>& pages) {
    return index >= 0 && static_cast<std::uint64_t>(index) < pages.size();
}

}  // namespace

// Holds back refreshes while an operation changes the phone layouts and the view state in several
// steps, so that the window redraws once, from the finished state.
class LayoutEditorView::Batch {
  public:
    // Batches nest: the counter rises here and only the outermost one, bringing it back to 0,
    // refreshes. A method may therefore open a batch and call others that open their own.
    explicit Batch(LayoutEditorView& view) : view_(view) { ++view_.batches_; }
    ~Batch() {
        if (--view_.batches_ == 0) {
            view_.refresh();
        }
    }
    // A copy would lower the counter twice for one increase.
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

  private:
    LayoutEditorView& view_;
};

LayoutEditorView::LayoutEditorView(PhoneLayouts& layouts, const Pairing& pairing, QObject* parent)
    : QObject(parent),
      layouts_(layouts),
      pairing_(pairing),
      palette_([this](veskcore::TileKind kind) { addTile(kind); }) {
    // A change in any of these signals can alter what the getters return, so all six lead to the
    // same refresh.
    for (const ObservedSignal* field : std::initializer_list<const ObservedSignal*>{
             &layouts_.layouts(), &pairing_.connected(), &pairing_.pairedDevices(),
             &layouts_.mirrorInfo(), &layouts_.tileShots(), &layouts_.renderedShots()}) {
        connect(field, &ObservedSignal::changed, this, &LayoutEditorView::refresh);
    }
    // Fills the palette's samples from pictures that were there before the signals were connected.
    refresh();
}

LayoutEditorView::~LayoutEditorView() = default;

void LayoutEditorView::setDevice(std::string spki) {
    const Batch batch(*this);
    device_ = std::move(spki);
}

void LayoutEditorView::choosePage(std::int64_t index) {
    // Declared first, so it is destroyed last, after the assignments below; the refresh in its
    // destructor then sees the new values.
    const Batch batch(*this);
    pageIndex_ = index;
    // From now on the phone's mirror page no longer moves the shown page, see takeOverPage().
    pageChosen_ = true;
    // The selected tile belongs to the page being left.
    selected_.reset();
}

void LayoutEditorView::setSelected(std::optional<Uuid> id) {
    const Batch batch(*this);
    selected_ = id;
}

void LayoutEditorView::setHovered(std::optional<Uuid> id) {
    const Batch batch(*this);
    hovered_ = id;
}

void LayoutEditorView::askToConfirm(WholeLayout command) {
    const Batch batch(*this);
    confirm_ = command;
}

void LayoutEditorView::dismissConfirmation() {
    const Batch batch(*this);
    confirm_.reset();
}

bool LayoutEditorView::hasLayouts() const {
    return !layouts_.layouts()->empty();
}

std::vector<LayoutEditorView::PhoneChoice> LayoutEditorView::phones() const {
    std::vector<PhoneChoice> phones;
    for (const auto& [spki, pages] : *layouts_.layouts()) {
        phones.push_back({spki, pairing_.deviceName(spki), pairing_.connected()->contains(spki)});
    }
    return phones;
}

// An explicit choice wins, even for a phone without layouts or connection. Otherwise it is the
// first connected phone that has layouts, then the first with layouts at all. With phones A and B
// known and only B connected, the result is B; it falls back to A once B disconnects.
std::optional<std::string> LayoutEditorView::currentDevice() const {
    if (device_) {
        return device_;
    }
    const auto& layouts = *layouts_.layouts();
    const auto& connected = *pairing_.connected();
    // The map keeps its pins in ascending order.
    for (const auto& [spki, pages] : layouts) {
        if (connected.contains(spki)) {
            return spki;
        }
    }
    if (layouts.empty()) {
        return std::nullopt;
    }
    return layouts.begin()->first;
}

std::optional<std::string> LayoutEditorView::currentDeviceName() const {
    const auto device = currentDevice();
    return device ? std::optional(pairing_.deviceName(*device)) : std::nullopt;
}

bool LayoutEditorView::currentDeviceConnected() const {
    const auto device = currentDevice();
    return device && pairing_.connected()->contains(*device);
}

std::vector<LayoutPage> LayoutEditorView::pages() const {
    const auto device = currentDevice();
    if (!device) {
        return {};
    }
    const auto& layouts = *layouts_.layouts();
    // Uses find, since a chosen phone may have no entry; it then counts as having no pages.
    const auto found = layouts.find(*device);
    return found == layouts.end() ? std::vector<LayoutPage>{} : found->second;
}

LayoutPage LayoutEditorView::currentPage() const {
    auto all = pages();
    if (!isIndexOf(pageIndex_, all)) {
        return LayoutPage{Uuid::random(), "", {}};
    }
    // An element of a local vector is not moved on return by itself; without the move the page
    // would be copied.
    return std::move(all[static_cast<std::size_t>(pageIndex_)]);
}

std::optional<MirrorInfo> LayoutEditorView::currentMirror() const {
    const auto device = currentDevice();
    if (!device) {
        return std::nullopt;
    }
    const auto& infos = *layouts_.mirrorInfo();
    const auto found = infos.find(*device);
    return found == infos.end() ? std::nullopt : std::optional(found->second);
}

std::optional<Tile> LayoutEditorView::selectedTile() const {
    if (!selected_) {
        return std::nullopt;
    }
    // The loop's range refers to a member of the returned page, which keeps that temporary alive
    // until the loop ends. The tile is returned by value for the same reason.
    for (const Tile& tile : currentPage().tiles) {
        if (tile.id == *selected_) {
            return tile;
        }
    }
    // The selected id can outlive its tile, for example when the phone's layout changes; it then
    // counts as no selection.
    return std::nullopt;
}

std::optional<QImage> LayoutEditorView::tilePicture(const Tile& tile) const {
    const auto device = currentDevice();
    if (!device) {
        return std::nullopt;
    }
    const std::string key = tileKey(tile);
    // Both picture maps are nested alike, first by phone and then by tile key; a miss at either
    // level gives no picture.
    const auto lookUp = [&](const std::map<std::string, PhoneLayouts::Pictures>& all) {
        const auto phone = all.find(*device);
        if (phone == all.end()) {
            return std::optional<QImage>{};
        }
        const auto found = phone->second.find(key);
        return found == phone->second.end() ? std::nullopt : std::optional(found->second);
    };
    auto cut = lookUp(*layouts_.tileShots());
    auto rendered = lookUp(*layouts_.renderedShots());
    const auto mirror = currentMirror();
    // While the mirror shows the page being edited, the picture cut from it is preferred; on other
    // pages the rendered one is. The other kind serves as a fallback in both cases.
    if (mirror && mirror->page == pageIndex_) {
        return cut ? cut : rendered;
    }
    return rendered ? rendered : cut;
}

void LayoutEditorView::appear() {
    if (shown_) {
        return;
    }
    // Keeps the view from refreshing until the device, the mirror request and the page agree.
    const Batch batch(*this);
    shown_ = true;
    // Recorded before watching starts, so that the closing refresh sees no change of device and
    // does not ask for the mirror a second time.
    seenDevice_ = currentDevice();
    startWatching();
    // Read after the mirror was asked for, so that a page which that request already changed is
    // taken into account.
    seenMirrorPage_ = mirrorPage();
    takeOverPage(seenMirrorPage_);
}

void LayoutEditorView::disappear() {
    if (!shown_) {
        return;
    }
    const Batch batch(*this);
    shown_ = false;
    stopWatching();
}

void LayoutEditorView::startWatching() {
    const Batch batch(*this);
    const auto device = currentDevice();
    // Ends the request for the previous phone before the new one is made, so that two phones are
    // not mirrored at once. Asking again for the same phone skips this step.
    if (watching_ && device != watching_) {
        layouts_.setMirror(*watching_, false, 0);
    }
    if (!device) {
        return;
    }
    watching_ = device;
    // Through the phone layouts, which keep pictures only from phones whose mirror is asked for.
    layouts_.setMirror(*device, true, noPage);
}

void LayoutEditorView::stopWatching() {
    const Batch batch(*this);
    if (watching_) {
        layouts_.setMirror(*watching_, false, 0);
    }
    watching_.reset();
}

void LayoutEditorView::sendPages(const std::vector<LayoutPage>& pages,
                                 std::optional<std::int64_t> page) {
    const auto device = currentDevice();
    if (!device) {
        return;
    }
    // Sending the layout and moving the mirror request can both change observed signals; the batch
    // joins them into one refresh.
    const Batch batch(*this);
    layouts_.sendLayout(pages, *device);
    // Asks for the page just edited, by default the shown one.
    askForMirror(*device, page.value_or(pageIndex_));
}

void LayoutEditorView::applyWholeLayout(WholeLayout command) {
    const Batch batch(*this);
    const std::vector<LayoutPage> pages =
        command == WholeLayout::clear ? LayoutOps::cleared() : LayoutOps::defaultPages();
    if (const auto device = currentDevice()) {
        layouts_.sendLayout(pages, *device);
        askForMirror(*device, 0);
    }
    // The page and selection may not exist in the new layout, so the view returns to the first
    // page, the same one the mirror was asked for.
    pageIndex_ = 0;
    selected_.reset();
    confirm_.reset();
}

void LayoutEditorView::addTile(veskcore::TileKind kind) {
    const Batch batch(*this);
    // The call needs this->, because the name pages already means the binding being declared here.
    // The returned index can differ from the shown page, so the mirror request and the view both
    // follow it.
    auto [pages, index] = LayoutOps::add(kind, kind.sizes().front(), pageIndex_, this->pages());
    if (!isIndexOf(index, pages)) {
        return;  // refused: the kind's size fits no page
    }
    if (const auto device = currentDevice()) {
        layouts_.sendLayout(pages, *device);
        askForMirror(*device, index);
    }
    pageIndex_ = index;
    // Selects the new tile, which is the last one on its page.
    selected_ = pages[static_cast<std::size_t>(index)].tiles.back().id;
}

void LayoutEditorView::removeTile(const Tile& tile) {
    const Batch batch(*this);
    auto pages = this->pages();
    // Searches all pages by id, so the tile is found even if it is not on the shown page or its
    // position has changed since it was passed in.
    for (LayoutPage& page : pages) {
        std::erase_if(page.tiles, [&](const Tile& other) { return other.id == tile.id; });
    }
    sendPages(pages);
    selected_.reset();
}

void LayoutEditorView::resizeTile(const Tile& tile, veskcore::GridSize size) {
    const auto pages = this->pages();
    // Placing on a page past the list would make one up (or, further out, fault): the shown
    // page is then an empty stand-in and holds no tile to resize.
    if (!isIndexOf(pageIndex_, pages)) {
        return;
    }
    Tile resized = tile;
    resized.w = size.w;
    resized.h = size.h;
    // Placing needs the tile inside the grid, also one the phone had put outside it.
    resized.x = std::max<std::int64_t>(0, std::min(resized.x, veskcore::Grid::columns - size.w));
    resized.y = std::max<std::int64_t>(0, std::min(resized.y, veskcore::Grid::rows - size.h));
    sendPages(LayoutOps::place(resized, pageIndex_, pages));
}

void LayoutEditorView::deleteSelected() {
    if (const auto tile = selectedTile()) {
        removeTile(*tile);
    }
}

// Called for every step of a drag. The first call for a tile starts the drag and keeps the tile as
// it was; later ones replace only the translation, which therefore counts from the start and not
// from the previous step. A different tile replaces the running drag.
void LayoutEditorView::dragTile(const Tile& tile, TileDrag::Mode mode, QSizeF translation) {
    const Batch batch(*this);
    if (drag_ && drag_->tile.id == tile.id) {
        drag_->translation = translation;
        return;
    }
    std::optional<QImage> piece;
    if (mode == TileDrag::Mode::move) {
        selected_ = tile.id;
        // Taken once at the start, so the moving picture stays the same if new ones arrive during
        // the drag.
        piece = tilePicture(tile);
    }
    drag_ = TileDrag{tile, mode, translation, std::move(piece)};
}

// Ends the drag in every case and returns true only if a changed position or size was sent.
bool LayoutEditorView::finishDrag(const EditorMetrics& metrics) {
    if (!drag_) {
        return false;
    }
    const Batch batch(*this);
    // Empties drag_ before anything else, so that the early return below also ends the drag.
    const TileDrag ended = *std::exchange(drag_, std::nullopt);
    const Tile proposed = proposedTile(ended, metrics);
    // A tile larger than the grid (only a phone's own layout holds one) has no place to go.
    if (proposed == ended.tile || !veskcore::Grid::fits(proposed)) {
        return false;
    }
    return commitMove(proposed);
}

void LayoutEditorView::cancelDrag() {
    if (drag_) {
        // Opened inside the condition, so that cancelling without a drag causes no refresh.
        const Batch batch(*this);
        drag_.reset();
    }
}

bool LayoutEditorView::commitMove(const Tile& tile) {
    const auto pages = this->pages();
    // The shown page can lie past a list that shrank under it; placing there would make up pages.
    if (!isIndexOf(pageIndex_, pages)) {
        return false;
    }
    sendPages(LayoutOps::place(tile, pageIndex_, pages));
    return true;
}

bool LayoutEditorView::dropNewTile(const QStringList& items, QPointF location,
                                   const EditorMetrics& metrics) {
    // Only the first item is used. Text that names no known kind, or a kind without sizes, is
    // refused before anything changes.
    if (items.empty()) {
        return false;
    }
    const auto kind = veskcore::TileKind::fromRawValue(items.front().toStdString());
    if (!kind || kind->sizes().empty()) {
        return false;
    }
    const auto pages = this->pages();
    if (currentDevice() && !isIndexOf(pageIndex_, pages)) {
        return false;
    }
    const Batch batch(*this);
    const veskcore::GridSize size = kind->sizes().front();
    // Centred on the drop point.
    const double width = static_cast<double>(size.w) * metrics.cellWidth() +
                         static_cast<double>(size.w - 1) * metrics.gap;
    const double height = static_cast<double>(size.h) * metrics.cellHeight() +
                          static_cast<double>(size.h - 1) * metrics.gap;
    const veskcore::GridPosition at =
        metrics.snappedOrigin(size.w, size.h, location - QPointF(width / 2, height / 2));
    const Tile tile{Uuid::random(), *kind, at.x, at.y, size.w, size.h};
    sendPages(LayoutOps::place(tile, pageIndex_, pages));
    selected_ = tile.id;
    return true;
}

std::optional<std::int64_t> LayoutEditorView::mirrorPage() const {
    const auto mirror = currentMirror();
    return mirror ? std::optional(mirror->page) : std::nullopt;
}

void LayoutEditorView::takeOverPage(std::optional<std::int64_t> page) {
    // Works once: the first valid mirror page is adopted and later page changes on the phone leave
    // the editor where it is. A page outside the list is ignored without using up that chance, so
    // a later report can still be adopted.
    if (pageChosen_ || !page || !isIndexOf(*page, pages())) {
        return;
    }
    pageIndex_ = *page;
    pageChosen_ = true;
}

void LayoutEditorView::askForMirror(const std::string& spki, std::int64_t page) const {
    layouts_.setMirror(spki, true, page);
}

void LayoutEditorView::refresh() {
    if (batches_ > 0) {
        return;  // the batch refreshes when it closes
    }
    // Reacting changes the phone layouts again (moving the mirror request); those changes are seen
    // here, not in refreshes of their own. Stopping the old phone's mirror leaves the current
    // phone's mirror page as it was, so one pass suffices.
    ++batches_;
    if (shown_) {
        if (auto device = currentDevice(); device != seenDevice_) {
            // Stored before watching starts, so that the device counts as seen from here on.
            seenDevice_ = std::move(device);
            startWatching();
        }
        // Read after a possible device change, so it belongs to the phone that is now current.
        if (const auto page = mirrorPage(); page != seenMirrorPage_) {
            seenMirrorPage_ = page;
            takeOverPage(page);
        }
    }
    const auto device = currentDevice();
    const auto& rendered = *layouts_.renderedShots();
    const auto found = device ? rendered.find(*device) : rendered.end();
    // Without a device or its pictures the palette gets an empty set, so that it does not keep
    // samples from another phone.
    palette_.setSamples(found == rendered.end() ? TilePalette::Pictures{} : found->second);
    --batches_;
    // Sent after the counter is back down, so a slot that edits the view can cause a refresh of
    // its own.
    emit changed();
}

}  // namespace brindlex
