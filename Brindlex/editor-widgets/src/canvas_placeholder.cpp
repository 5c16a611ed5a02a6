/*
 * Shows the current page as a phone outline with one checkable button per tile, on a grid of seven
 * columns and three rows. refresh() takes the page, pictures and selection from the view-model,
 * matches the number of buttons to the tiles and places them. It shares geometry() with
 * paintEvent(), which keeps tiles and background aligned. Clicks go the other way, into the
 * view-model's selection, from which refresh() sets the buttons' checked state.
 */
#include "canvas_placeholder.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>

#include "editor_style.hpp"
#include "widget_kit.hpp"

namespace brindlex {

namespace {

// Keeps geometry that would break the layout arithmetic out of geometry(): NaN, infinities and
// huge values fail, and the gaps must leave room for cells. Seven columns have 6 gaps and three
// rows have 2, so with a gap of 10 the grid must be wider than 60 and higher than 20.
bool usable(const MirrorInfo& mirror) {
    const double values[] = {mirror.size.width, mirror.size.height, mirror.grid.x, mirror.grid.y,
                             mirror.grid.width, mirror.grid.height, mirror.gap};
    return std::all_of(std::begin(values), std::end(values),
                       [](double v) { return std::isfinite(v) && std::abs(v) < 1e5; }) &&
           mirror.size.width >= 1 && mirror.size.height >= 1 &&
           mirror.grid.width - 6 * mirror.gap > 0 && mirror.grid.height - 2 * mirror.gap > 0;
}

}  // namespace

// One tile: the phone's picture of it stretched over its cells, or its title on grey.
class PlaceholderTile final : public QAbstractButton {
  public:
    explicit PlaceholderTile(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        // Leaves the keyboard focus to the canvas, which the click handler in refresh() gives it
        // to.
        setFocusPolicy(Qt::NoFocus);
    }

    // Hides QWidget::show(), which takes no arguments; refresh() controls visibility through
    // setVisible().
    void show(const veskcore::Tile& tile, std::optional<QImage> picture, bool selected) {
        tile_ = tile;
        picture_ = std::move(picture);
        // Not what is painted, since paintEvent() draws the title itself, but Qt's accessibility
        // names the button by it.
        setText(style::buttonText(qText(tile.kind.title())));
        setChecked(selected);
        update();
    }

    const veskcore::Tile& tile() const { return tile_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (picture_ && !picture_->isNull()) {
            painter.drawImage(QRectF(rect()), *picture_);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(style::grey(0.13));
            painter.drawRoundedRect(rect(), 12, 12);
            painter.setFont(style::systemFont(12, QFont::DemiBold));
            painter.setPen(style::white(0.8));
            painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::AlignTop,
                             qText(tile_.kind.title()));
        }
        if (isChecked()) {
            painter.setPen(QPen(style::accent(), 3));
            // Inset by half the pen's width of 3, so that the whole ring lies inside the widget
            // and is not clipped.
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 14, 14);
        }
    }

  private:
    veskcore::Tile tile_{.kind = veskcore::TileKind::cpu};
    std::optional<QImage> picture_;
};

CanvasPlaceholder::CanvasPlaceholder(LayoutEditorView& view, QWidget* parent)
    : QWidget(parent), view_(view) {
    setObjectName("canvas");
    // Holds the keyboard focus while tiles are picked, so that Delete reaches the window and
    // not the last field typed in.
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

CanvasPlaceholder::Geometry CanvasPlaceholder::geometry() const {
    // Before the phone's first frame (or after one with geometry that cannot be drawn), the
    // screen of a common phone held sideways.
    QSizeF screen(956, 440);
    QRectF grid(20, 52, 916, 356);
    double gap = 10;
    if (const auto mirror = view_.currentMirror(); mirror && usable(*mirror)) {
        screen = {mirror->size.width, mirror->size.height};
        grid = {mirror->grid.x, mirror->grid.y, mirror->grid.width, mirror->grid.height};
        gap = mirror->gap;
    }
    // The smaller ratio fits the screen both ways. The 32 leaves 16 pixels a side for the outline
    // that paintEvent() draws around it: a 988 by 472 widget shows the default screen at scale 1.
    // The floor keeps the scale positive when the widget is smaller than those margins.
    const double scale =
        std::max(0.1, std::min((width() - 32) / screen.width(), (height() - 32) / screen.height()));
    const QSizeF scaled = screen * scale;
    const QPointF origin((width() - scaled.width()) / 2, (height() - scaled.height()) / 2);
    return {QRectF(origin, scaled), QRectF(origin + grid.topLeft() * scale, grid.size() * scale),
            gap * scale};
}

void CanvasPlaceholder::refresh() {
    const auto page = view_.currentPage();
    // Buttons are reused by position, so just the surplus at the end is deleted. Afterwards tiles_
    // and page.tiles have the same length, which the indexing below depends on.
    while (tiles_.size() > page.tiles.size()) {
        delete tiles_.back();
        tiles_.pop_back();
    }
    while (tiles_.size() < page.tiles.size()) {
        auto* tile = new PlaceholderTile(this);
        // Asks the button for its tile at the time of the click, because a later refresh() may
        // have given it another one.
        connect(tile, &QAbstractButton::clicked, this, [this, tile] {
            setFocus(Qt::MouseFocusReason);
            view_.setSelected(tile->tile().id);
        });
        tiles_.push_back(tile);
    }
    const Geometry at = geometry();
    // With the default geometry at scale 1, cells are (916 - 60) / 7, about 122.3, wide and (356 -
    // 20) / 3 = 112 high.
    const double cellWidth = (at.grid.width() - 6 * at.gap) / 7;
    const double cellHeight = (at.grid.height() - 2 * at.gap) / 3;
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const veskcore::Tile& tile = page.tiles[i];
        tiles_[i]->show(tile, view_.tilePicture(tile), view_.selected() == tile.id);
        // Tiles the phone put off the grid are drawn where they would lie, clipped by the canvas.
        const auto clamp = [](double v) { return std::clamp(v, -1e5, 1e5); };
        // A tile w cells wide spans w - 1 gaps, hence the one taken off: with cells of 122 and a
        // gap of 10, w = 2 gives 2 * 132 - 10 = 254. A width of 0 would give -10, which becomes 0
        // and hides the tile below.
        const QRectF cell(
            at.grid.x() + clamp(static_cast<double>(tile.x)) * (cellWidth + at.gap),
            at.grid.y() + clamp(static_cast<double>(tile.y)) * (cellHeight + at.gap),
            std::max(0.0, clamp(static_cast<double>(tile.w)) * (cellWidth + at.gap) - at.gap),
            std::max(0.0, clamp(static_cast<double>(tile.h)) * (cellHeight + at.gap) - at.gap));
        // Only what can be seen becomes whole pixels, however far out the tile lies.
        const QRectF seen = cell.intersected(QRectF(rect()).adjusted(-100, -100, 100, 100));
        tiles_[i]->setGeometry(seen.toRect());
        tiles_[i]->setVisible(!seen.isEmpty());
    }
    // The tiles repaint themselves; the screen under them only when it moved.
    if (at.screen != shownScreen_) {
        shownScreen_ = at.screen;
        update();
    }
}

void CanvasPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry at = geometry();
    painter.setPen(QPen(style::grey(0.32), 2));
    painter.setBrush(style::grey(0));
    painter.drawRoundedRect(at.screen.adjusted(-16, -16, 16, 16), 40, 40);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style::grey(0.035));
    painter.drawRoundedRect(at.screen, 26, 26);
}

void CanvasPlaceholder::resizeEvent(QResizeEvent*) {
    // Scale and origin depend on the widget's size, so every tile has to be placed again.
    refresh();
}

void CanvasPlaceholder::mousePressEvent(QMouseEvent* event) {
    // Tile buttons accept left presses themselves, so one that arrives here hit no tile and clears
    // the selection. Other mouse buttons leave it alone.
    if (event->button() == Qt::LeftButton) {
        view_.setSelected(std::nullopt);
    }
}

}  // namespace brindlex
