/*
 * Shows the edited page and turns presses, drags and drops into calls on the LayoutEditorView,
 * which holds the layout, selection, hover and drag. When that state changes, refresh() must run:
 * it hands the new tile places and landing outline to springs, and a timer steps those until they
 * rest. Painting stacks a body layer, a picture layer and an edit layer, keeping the costly parts
 * as pixmaps until their inputs change. Tile rects, springs and pictures use grid coordinates,
 * while elements(), read by both hit-testing and the edit layer, uses the canvas's own.
 */
#include "phone_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <brindlex/editor/tile_kind_drag.hpp>
#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/style.hpp>
#include <brindlex/widget-kit/symbols.hpp>

#include "canvas_accessible.hpp"
#include "canvas_images.hpp"
#include "continuous_corners.hpp"

namespace brindlex {

namespace {

using Kind = PhoneCanvas::Element::Kind;
using veskcore::Tile;

// Travel from the press, in the canvas's points, at which a press on a tile becomes a move. A
// travel of (2, 2) is about 2.83 and still a click; (3, 0) starts the move.
constexpr double moveThreshold = 3;
// The same for the resize handle, measured on screen positions.
constexpr double resizeThreshold = 1;
constexpr double tileRadius = 14;

QPainterPath circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// Passes the pen's width on so that the path can allow for it. The painter keeps this pen and the
// empty brush afterwards, so whoever draws next sets its own.
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QPen& pen) {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(continuousRoundedRectInside(rect, radius, pen.widthF()));
}

// `on` and `off` are in points and `width` must not be zero. A pen of width 2 with 6 on and 4 off
// gets the pattern {3, 2}. Flat caps keep each dash at its stated length.
QPen dashed(const QColor& colour, double width, double on, double off) {
    QPen pen(colour, width, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt measures dashes in line widths.
    pen.setDashPattern({on / width, off / width});
    return pen;
}

using TilePlaces = std::unordered_map<veskcore::Uuid, RectSpring>;

// A tile as the picture layer shows it.
struct ShownPicture {
    Tile tile;
    QRectF rect;  // in grid coordinates
    std::optional<QImage> picture;
    bool moved;  // the tile being moved, left faded in its place
};

// What the edit layer marks on the tiles.
struct TileMarks {
    std::optional<veskcore::Uuid> hovered;
    std::optional<veskcore::Uuid> selected;
    // True for a move and for a resize alike, whereas `moved` is set for a move only.
    bool dragging;
    std::optional<veskcore::Uuid> moved;
};

// The tile being moved, if a move is under way.
std::optional<veskcore::Uuid> movedTile(const LayoutEditorView& view) {
    // A tile being resized gives nothing here, so it stays in its place unfaded.
    const auto& drag = view.drag();
    return drag && drag->mode == TileDrag::Mode::move ? std::optional(drag->tile.id) : std::nullopt;
}

// The tiles of the shown page that lie on the grid, at their places of the moment, with their
// pictures; `key` receives what the picture layer shows, to know when it must be drawn again.
std::vector<ShownPicture> shownPictures(const LayoutEditorView& view, const TilePlaces& places,
                                        const PhoneGeometry& at, QSize pixels,
                                        std::vector<std::int64_t>& key) {
    const auto moved = movedTile(view);
    // Places enter the key in steps of 1/64 point: 10 becomes 640 and 10.01 becomes 641. Smaller
    // shifts can leave the key as it was, and the layer is then not drawn again.
    const auto fixed = [](double v) { return static_cast<std::int64_t>(std::lround(v * 64)); };
    std::vector<ShownPicture> shown;
    // The key starts with the layer's pixel size and goes on with eight numbers per tile in page
    // order, so a tile added, gone or put in another order changes it too.
    key = {pixels.width(), pixels.height()};
    const QRectF layer(QPointF(), at.grid.size());
    for (const Tile& tile : view.currentPage().tiles) {
        const auto found = places.find(tile.id);
        const QRectF rect =
            found != places.end() ? found->second.value() : at.metrics().tileRect(tile);
        // A tile wholly outside the layer adds nothing to the key either, so its movement out
        // there causes no redraw.
        if (!rect.intersects(layer)) {
            continue;
        }
        // The image's cache key stands for its contents in the key below, which avoids comparing
        // pixels; -1 marks a tile without a picture.
        auto picture = view.tilePicture(tile);
        key.insert(key.end(),
                   {static_cast<std::int64_t>(std::hash<veskcore::Uuid>{}(tile.id)),
                    static_cast<std::int64_t>(static_cast<veskcore::TileKind::Value>(tile.kind)),
                    fixed(rect.x()), fixed(rect.y()), fixed(rect.width()), fixed(rect.height()),
                    picture ? static_cast<std::int64_t>(picture->cacheKey()) : -1,
                    moved == tile.id ? 1 : 0});
        shown.push_back({tile, rect, std::move(picture), moved == tile.id});
    }
    return shown;
}

// The ground, the phone's shadow, body and rim, and its empty screen.
void drawBody(QPainter& painter, const PhoneGeometry& at) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = at.screen.adjusted(-16, -16, 16, 16);
    // The body reaches 16 points past the screen on each side, and adding the same 16 to the
    // radius keeps both corners concentric: at scale 0.5 the screen has 23 and the body 39.
    const double radius = 46 * at.scale + 16;
    const QPainterPath outline = continuousRoundedRect(body, radius);
    // The shadow is blurred here, once for each size of the phone.
    const Shadow shadow = blurredShadow(outline, 18, 0.35);
    // Drawn before the body, which then covers all of the shadow but the part that shows around
    // it, 8 points lower.
    painter.drawImage(shadow.origin + QPointF(0, 8), shadow.image);
    painter.fillPath(outline, Qt::black);
    QPen rim(style::grey(0.32), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    rim.setMiterLimit(10);
    strokeInside(painter, body, radius, rim);
    painter.fillPath(continuousRoundedRect(at.screen, 46 * at.scale), style::grey(0.035));
}

// The tiles' pictures, or for a tile without one its title on a plain plate; the tile being moved
// faded. Gives how many pictures it scaled.
std::uint64_t drawPictures(QPainter& painter, const std::vector<ShownPicture>& shown,
                           double ratio) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(style::systemFont(12, QFont::DemiBold));
    std::uint64_t scaledCount = 0;
    for (const auto& item : shown) {
        painter.setOpacity(item.moved ? 0.25 : 1.0);
        if (item.picture && !item.picture->isNull()) {
            // Works in device pixels and widens the rect to whole ones, so that the scaled image
            // is drawn pixel for pixel and not resampled. At ratio 2, a left edge of 10.3 and a
            // width of 50 span 20.6 to 120.6, which becomes 20 to 121, drawn at 10.
            const QRect target =
                QRectF(item.rect.topLeft() * ratio, item.rect.size() * ratio).toAlignedRect();
            QImage scaled = stretched(*item.picture, target.size());
            scaled.setDevicePixelRatio(ratio);
            painter.drawImage(QPointF(target.topLeft()) / ratio, scaled);
            ++scaledCount;
            continue;
        }
        painter.fillPath(continuousRoundedRect(item.rect, 12), style::grey(0.13));
        painter.setPen(style::white(0.8));
        painter.drawText(item.rect.adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::AlignTop,
                         qText(item.tile.kind.title()));
    }
    return scaledCount;
}

// The grid's cells, dashed, in grid coordinates.
void drawCellMarks(QPainter& painter, const EditorMetrics& metrics) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen marker = dashed(style::white(0.18), 1, 4, 4);
    for (std::int64_t row = 0; row < veskcore::Grid::rows; ++row) {
        for (std::int64_t column = 0; column < veskcore::Grid::columns; ++column) {
            strokeInside(painter, metrics.cellRect(column, row), 8, marker);
        }
    }
}

// A tile's hover light and selection ring, the remove button or the resize handle.
void paintElement(QPainter& painter, const PhoneCanvas::Element& element, const TileMarks& marks) {
    const Tile& tile = element.tile;
    // For the round elements this is the circle's centre. What is painted there is smaller than
    // the circle that takes the pointer: a radius of 11 against 16 for the remove button, 12
    // against 18 for the handle.
    const QPointF centre = element.shape.boundingRect().center();
    switch (element.kind) {
        case Kind::deselect:
            return;
        case Kind::tile:
            // The lifted piece stands for this tile during a move, so its old place gets no ring
            // or light.
            if (marks.moved == tile.id) {
                return;
            }
            if (marks.hovered == tile.id && !marks.dragging) {
                painter.fillPath(element.shape, style::white(0.06));
            }
            // The selection ring takes precedence over the hover rim. The rim, unlike the light
            // above, is drawn during a drag too.
            if (marks.selected == tile.id) {
                strokeInside(painter, element.shape.boundingRect(), tileRadius,
                             QPen(style::accent(), 3));
            } else if (marks.hovered == tile.id) {
                strokeInside(painter, element.shape.boundingRect(), tileRadius,
                             QPen(style::white(0.35), 1));
            }
            return;
        case Kind::removeButton:
            paintSymbol(painter, Symbol::xmarkCircleFill,
                        QRectF(centre - QPointF(11, 11), QSizeF(22, 22)), Qt::white,
                        style::grey(0.25));
            return;
        case Kind::resizeHandle:
            painter.setPen(Qt::NoPen);
            painter.setBrush(style::accent());
            painter.drawEllipse(centre, 12, 12);
            paintSymbol(painter, Symbol::arrowsDiagonal,
                        QRectF(centre - QPointF(6, 6), QSizeF(12, 12)), Qt::white);
            return;
    }
}

// Where the dragged tile would land, in grid coordinates.
void paintLanding(QPainter& painter, const QRectF& landing) {
    QColor fill = style::accent();
    fill.setAlphaF(0.12F);
    painter.fillPath(continuousRoundedRect(landing, 12), fill);
    strokeInside(painter, landing, 12, dashed(style::accent(), 2, 6, 4));
}

}  // namespace

PhoneCanvas::PhoneCanvas(LayoutEditorView& view, QWidget* parent) : QWidget(parent), view_(view) {
    // A static local runs its initialiser once per process, so further canvases do not install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(canvasAccessible);
        return true;
    }();
    (void)installed;
    setObjectName("canvas");
    // Holds the keyboard focus while tiles are picked, so that Delete reaches the window and
    // not the last field typed in.
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Without tracking, moves arrive only while a button is held, and neither hover nor the
    // handle's cursor would follow a free pointer.
    setMouseTracking(true);
    setAcceptDrops(true);
    // Every paint starts with the whole ground, drawn once for each size.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // About 60 steps a second. The timer is started only when a spring has somewhere to go.
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, &PhoneCanvas::animate);
}

PhoneCanvas::~PhoneCanvas() = default;

// Worked out anew at each call from the widget's size and the view's mirror, so no stored copy can
// go stale.
PhoneGeometry PhoneCanvas::geometry() const {
    return phoneGeometry(QSizeF(size()), view_.currentMirror());
}

// Brings the springs, the cursor and the painting in line with the view. The tiles' places come
// first, because the cursor's hit test reads them through elements().
void PhoneCanvas::refresh() {
    followLayout(animateNextLayout_);
    const PhoneGeometry at = geometry();
    if (const auto& drag = view_.drag()) {
        const QRectF landing = at.metrics().tileRect(proposedTile(*drag, at.metrics()));
        // The outline appears in place when a drag of another tile begins, and glides from one
        // landing place to the next while the same tile is dragged.
        if (!outlineFor_ || outlineFor_->id != drag->tile.id) {
            outline_.reset(landing);
        } else {
            outline_.setTarget(landing);
        }
        outlineFor_ = drag->tile;
    } else {
        // Without a drag both are forgotten, so the next one starts its outline in place and
        // renders its lifted piece afresh, even for the same tile.
        outlineFor_.reset();
        pieceFor_.reset();
    }
    // The clock starts together with the timer, so that the first step does not count the time
    // spent at rest. A timer already running keeps its clock.
    if (outline_.moving() && !frames_.isActive()) {
        clock_.start();
        frames_.start();
    }
    // The handle may have come or gone under a pointer that did not move.
    updateCursor(mapFromGlobal(QCursor::pos()));
    // Everything that changes while the phone keeps its place lies on its screen.
    if (at.screen == shownScreen_) {
        update(at.screen.toAlignedRect());
    } else {
        shownScreen_ = at.screen;
        update();
    }
}

// Builds a new map from the tiles of the current page, so places of tiles no longer on it are
// dropped. With `animated`, tiles already known glide to their new places; new ones appear there
// at once.
void PhoneCanvas::followLayout(bool animated) {
    const EditorMetrics metrics = geometry().metrics();
    std::unordered_map<veskcore::Uuid, RectSpring> places;
    bool moving = false;
    for (const Tile& tile : view_.currentPage().tiles) {
        const QRectF target = metrics.tileRect(tile);
        RectSpring place(0.25);
        const auto found = tilePlaces_.find(tile.id);
        if (found != tilePlaces_.end()) {
            place = found->second;
        }
        // A known tile whose target is unchanged falls through both branches. This lets a slide in
        // progress run on when a refresh for another reason, such as a hover change, comes in
        // between.
        if (animated && found != tilePlaces_.end()) {
            place.setTarget(target);
        } else if (found == tilePlaces_.end() || place.target() != target) {
            place.reset(target);
        }
        moving = moving || place.moving();
        places.insert_or_assign(tile.id, place);
    }
    tilePlaces_ = std::move(places);
    if (moving && !frames_.isActive()) {
        clock_.start();
        frames_.start();
    }
}

void PhoneCanvas::resizeEvent(QResizeEvent*) {
    // The tiles' places are kept in the grid's points, which a new size changes.
    refresh();
}

void PhoneCanvas::animate() {
    // Milliseconds to seconds, with a step of at most 0.1: after a stall of 500 ms the springs
    // advance by 0.1 s and do not leap to their ends.
    const double seconds = std::min(0.1, static_cast<double>(clock_.restart()) / 1000);
    bool moving = false;
    for (auto& [id, place] : tilePlaces_) {
        place.advance(seconds);
        moving = moving || place.moving();
    }
    outline_.advance(seconds);
    // The update below still follows, so the resting places are painted after the timer has
    // stopped.
    if (!moving && !outline_.moving()) {
        frames_.stop();
    }
    update(geometry().screen.toAlignedRect());
}

// Lists what the pointer can meet, topmost first: handle, remove button, tiles from last to first,
// then the grid as the deselecting area. elementAt() relies on this order and paintEditLayer()
// reverses it, so a new kind must be put in at its height.
std::vector<PhoneCanvas::Element> PhoneCanvas::elements() const {
    const PhoneGeometry at = geometry();
    const QPointF origin = at.grid.topLeft();
    const auto& drag = view_.drag();
    const bool moving = drag && drag->mode == TileDrag::Mode::move;
    // Uses the spring's place of the moment, so a sliding tile is hit where it is seen, and shifts
    // it from grid to canvas coordinates.
    const auto shownRect = [&](const Tile& tile) {
        const auto found = tilePlaces_.find(tile.id);
        return (found != tilePlaces_.end() ? found->second.value() : at.metrics().tileRect(tile))
            .translated(origin);
    };
    std::vector<Element> result;
    // A move hides both controls. A resize of the selected tile keeps the handle and hides the
    // remove button.
    if (const auto selected = view_.selectedTile(); selected && !moving) {
        const QRectF rect = shownRect(*selected);
        const QString title = qText(selected->kind.title());
        const bool resizing = drag && drag->tile.id == selected->id;
        // A tile whose kind has fewer than two sizes has nothing to be resized to and gets no
        // handle.
        if (selected->kind.sizes().size() >= 2) {
            QPointF centre = rect.bottomRight() - QPointF(4, 4);
            // The tile's own rect does not follow the pointer during a resize, so the handle is
            // shifted by the drag's travel to stay under it.
            if (resizing) {
                centre += QPointF(drag->translation.width(), drag->translation.height());
            }
            result.push_back({Kind::resizeHandle, *selected, circle(centre, 18), "Resize " + title,
                              "Drag to resize"});
        }
        if (!resizing) {
            result.push_back({Kind::removeButton, *selected,
                              circle(rect.topLeft() + QPointF(4, 4), 16), "Remove " + title,
                              "Remove tile from phone"});
        }
    }
    const auto tiles = view_.currentPage().tiles;
    // Pictures are drawn in page order, later ones on top, hence the reverse order here.
    for (auto tile = tiles.rbegin(); tile != tiles.rend(); ++tile) {
        const QRectF rect = shownRect(*tile);
        // Tiles the phone put far off the grid cannot be met by the pointer.
        if (!rect.intersects(at.grid.adjusted(-1, -1, 1, 1))) {
            continue;
        }
        result.push_back({Kind::tile,
                          *tile,
                          continuousRoundedRect(rect, tileRadius),
                          qText(tile->kind.title()),
                          {},
                          view_.selected() == tile->id});
    }
    QPainterPath area;
    area.addRect(at.grid);
    // The tile only fills the field; its kind means nothing, and a click on this area does not
    // compare its id.
    result.push_back({Kind::deselect, Tile{.kind = veskcore::TileKind::cpu}, area, {}, {}});
    return result;
}

// The first hit is the topmost element. Gives nothing beside the grid, unless a shape reaches past
// its edge. The list is a temporary, so the hit can be moved out of it.
std::optional<PhoneCanvas::Element> PhoneCanvas::elementAt(QPointF point) const {
    for (Element& element : elements()) {
        if (element.shape.contains(point)) {
            return std::move(element);
        }
    }
    return std::nullopt;
}

// Looks at tiles only, so the tile beneath the remove button or the handle stays hovered while the
// pointer is on them.
void PhoneCanvas::hover(QPointF point) {
    std::optional<veskcore::Uuid> over;
    for (const Element& element : elements()) {
        if (element.kind == Kind::tile && element.shape.contains(point)) {
            over = element.tile.id;
            break;
        }
    }
    // Mouse moves within one tile end here and do not reach the view.
    if (over == pointerOver_) {
        return;
    }
    // Leaving clears only this canvas's own mark: another tile may have been entered first.
    if (pointerOver_ && view_.hovered() == pointerOver_) {
        view_.setHovered(std::nullopt);
    }
    pointerOver_ = over;
    if (over) {
        view_.setHovered(over);
    }
}

void PhoneCanvas::updateCursor(QPointF point) {
    // The handle's own cursor: it goes with the handle, whatever made the handle go.
    bool onHandle = press_ && press_->kind == Kind::resizeHandle;
    if (!onHandle && rect().contains(point.toPoint())) {
        const auto element = elementAt(point);
        onHandle = element && element->kind == Kind::resizeHandle;
    }
    if (onHandle) {
        setCursor(Qt::CrossCursor);
    } else {
        unsetCursor();
    }
}

void PhoneCanvas::cancelGesture() {
    const bool dragging = press_ && press_->dragging;
    // Cleared before the view is called, so that code run from cancelDrag() no longer finds a
    // press. A press that never became a drag is dropped without telling the view.
    press_.reset();
    if (dragging) {
        view_.cancelDrag();
    }
}

bool PhoneCanvas::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const auto element = elementAt(help->pos());
        if (element && !element->toolTip.isEmpty()) {
            QToolTip::showText(help->globalPos(), element->toolTip, this);
        } else {
            // Ignoring the event lets Qt offer the tooltip to the parent widget.
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

// Only notes what was pressed and where. Selecting, removing and deselecting wait for the release,
// since the press may yet become a drag.
void PhoneCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (const auto element = elementAt(event->position())) {
        press_ = Press{element->kind, element->tile, event->position(), event->globalPosition()};
    }
}

void PhoneCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    hover(at);
    if (press_ && !(event->buttons() & Qt::LeftButton)) {
        cancelGesture();  // the release went elsewhere
    }
    if (press_ && press_->kind == Kind::tile) {
        // The whole travel since the press, not the step since the last event. Once `dragging` is
        // set, the threshold no longer counts, so a tile can be brought back to its start without
        // ending the drag.
        const QPointF travel = at - press_->at;
        if (press_->dragging || std::hypot(travel.x(), travel.y()) >= moveThreshold) {
            press_->dragging = true;
            view_.dragTile(press_->tile, TileDrag::Mode::move, {travel.x(), travel.y()});
        }
    } else if (press_ && press_->kind == Kind::resizeHandle) {
        const QPointF travel = event->globalPosition() - press_->globalAt;
        if (press_->dragging || std::hypot(travel.x(), travel.y()) >= resizeThreshold) {
            press_->dragging = true;
            view_.dragTile(press_->tile, TileDrag::Mode::resize, {travel.x(), travel.y()});
        }
    }
    updateCursor(at);
}

void PhoneCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !press_) {
        return;
    }
    // Takes the press out before acting on it, so that the calls below and the cursor update find
    // no gesture under way.
    const Press press = *std::exchange(press_, std::nullopt);
    if (press.dragging) {
        // Holds only while finishDrag() runs: a refresh() within that call slides the tiles to
        // their new places, and later ones set them down at once.
        animateNextLayout_ = true;
        view_.finishDrag(geometry().metrics());
        animateNextLayout_ = false;
    } else if (const auto element = elementAt(event->position());
               element && element->kind == press.kind &&
               (press.kind == Kind::deselect || element->tile.id == press.tile.id)) {
        // Reached only when the release meets the same kind of element, on the same tile, as the
        // press did. Pressing one tile's remove button and letting go elsewhere thus removes
        // nothing. A mere click on the handle has no effect.
        switch (press.kind) {
            case Kind::tile:
                view_.setSelected(press.tile.id);
                break;
            case Kind::removeButton:
                view_.removeTile(press.tile);
                break;
            case Kind::deselect:
                view_.setSelected(std::nullopt);
                break;
            case Kind::resizeHandle:
                break;
        }
    }
    updateCursor(event->position());
}

void PhoneCanvas::leaveEvent(QEvent*) {
    // A point far outside all shapes, which makes hover() clear the mark.
    hover(QPointF(-1e6, -1e6));
}

void PhoneCanvas::changeEvent(QEvent* event) {
    // This event comes on gaining activation as well as on losing it; only the loss ends the
    // gesture.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        cancelGesture();
    }
    QWidget::changeEvent(event);
}

void PhoneCanvas::hideEvent(QHideEvent*) {
    cancelGesture();
}

void PhoneCanvas::dragEnterEvent(QDragEnterEvent* event) {
    // Judged by the kind alone, wherever the pointer enters. Qt sends no moves or drop after a
    // refused enter, so the grid is checked later, in dragMoveEvent().
    if (droppedTileKind(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void PhoneCanvas::dragMoveEvent(QDragMoveEvent* event) {
    // Only the grid takes drops, not the phone's body or the space beside it.
    if (droppedTileKind(event->mimeData()) && geometry().grid.contains(event->position())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void PhoneCanvas::dropEvent(QDropEvent* event) {
    const PhoneGeometry at = geometry();
    const auto kind = droppedTileKind(event->mimeData());
    // The checks run left to right, so the view is asked to place a tile only for a known kind
    // dropped on the grid. The point is passed in grid coordinates, and a refusal by the view
    // leaves the drop ignored.
    if (!kind || !at.grid.contains(event->position()) ||
        !view_.dropNewTile({*kind}, event->position() - at.grid.topLeft(), at.metrics())) {
        event->ignore();
        return;
    }
    setFocus(Qt::OtherFocusReason);
    event->acceptProposedAction();
}

void PhoneCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const PhoneGeometry at = geometry();
    // Comes before any clipping, because the body and its shadow lie outside the screen.
    paintBody(painter, at);
    painter.setRenderHint(QPainter::Antialiasing);
    // Clipping to a curved shape slows every drawing after it, and is needed only when something
    // reaches past the screen's straight part: a phone's odd grid, or a tile dragged far.
    QRectF content = at.grid.adjusted(-24, -24, 24, 24);
    if (const auto& drag = view_.drag()) {
        // The margin of 48 takes in what is drawn beyond the dragged tile's rect: the lifted
        // piece's growth and its shadow.
        content |= at.metrics()
                       .tileRect(drag->tile)
                       .translated(at.grid.topLeft() +
                                   QPointF(drag->translation.width(), drag->translation.height()))
                       .adjusted(-48, -48, 48, 48);
    }
    const QPainterPath screen = continuousRoundedRect(at.screen, 46 * at.scale);
    if (!screen.contains(content)) {
        painter.setClipPath(screen);
    }
    paintPictures(painter, at);
    paintEditLayer(painter, at);
}

void PhoneCanvas::paintBody(QPainter& painter, const PhoneGeometry& at) {
    const double ratio = devicePixelRatioF();
    // The screen is compared besides the pixel size, since another mirror can place it differently
    // in a widget of the same size.
    if (bodyLayer_.isNull() || bodyLayer_.size() != size() * ratio || bodyLayerFor_ != at.screen) {
        bodyLayerFor_ = at.screen;
        bodyLayer_ = QPixmap(size() * ratio);
        bodyLayer_.setDevicePixelRatio(ratio);
        bodyLayer_.fill(palette().color(QPalette::Window));
        QPainter layer(&bodyLayer_);
        drawBody(layer, at);
    }
    painter.drawPixmap(0, 0, bodyLayer_);
}

void PhoneCanvas::paintPictures(QPainter& painter, const PhoneGeometry& at) {
    const double ratio = devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::ceil(at.grid.width() * ratio)),
                       static_cast<int>(std::ceil(at.grid.height() * ratio)));
    if (pixels.isEmpty()) {
        return;
    }
    std::vector<std::int64_t> key;
    const std::vector<ShownPicture> shown = shownPictures(view_, tilePlaces_, at, pixels, key);
    if (key != pictureLayerKey_ || pictureLayer_.isNull()) {
        pictureLayerKey_ = std::move(key);
        // A pixmap of the right size is used again. It still holds the last drawing, so it must be
        // cleared to transparent below.
        if (pictureLayer_.size() != pixels) {
            pictureLayer_ = QPixmap(pixels);
        }
        pictureLayer_.setDevicePixelRatio(ratio);
        pictureLayer_.fill(Qt::transparent);
        QPainter layer(&pictureLayer_);
        picturesScaled_ += drawPictures(layer, shown, ratio);
    }
    painter.drawPixmap(at.grid.topLeft(), pictureLayer_);
}

void PhoneCanvas::paintEditLayer(QPainter& painter, const PhoneGeometry& at) {
    const auto& drag = view_.drag();
    if (drag) {
        paintCellMarks(painter, at);
    }
    const TileMarks marks{view_.hovered(), view_.selected(), drag.has_value(), movedTile(view_)};
    auto elements = this->elements();
    // Painting goes from the bottom up, so the handle and the remove button end up over the tiles.
    std::reverse(elements.begin(), elements.end());
    for (const Element& element : elements) {
        paintElement(painter, element, marks);
    }
    if (!drag) {
        return;
    }
    // The outline and the tile rects below are in grid coordinates, unlike the elements painted
    // above.
    painter.save();
    painter.translate(at.grid.topLeft());
    paintLanding(painter, outline_.value());
    // A resize shows the landing outline but lifts no piece.
    if (marks.moved) {
        paintMovedPiece(painter,
                        at.metrics()
                            .tileRect(drag->tile)
                            .translated(drag->translation.width(), drag->translation.height()));
    }
    painter.restore();
}

void PhoneCanvas::paintCellMarks(QPainter& painter, const PhoneGeometry& at) {
    // Dashed curves are slow to stroke, and the cells stay put for the whole drag.
    const EditorMetrics metrics = at.metrics();
    const double ratio = devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::ceil(at.grid.width() * ratio)),
                       static_cast<int>(std::ceil(at.grid.height() * ratio)));
    // Not a real rect: it packs the gap and the grid's size into one value to compare. A gap of 10
    // in a grid of 300 by 600 gives (10, 0, 300, 600).
    const QRectF markersFor(QPointF(metrics.gap, 0), at.grid.size());
    if ((markers_.size() != pixels || markersFor_ != markersFor) && !pixels.isEmpty()) {
        markersFor_ = markersFor;
        markers_ = QPixmap(pixels);
        markers_.setDevicePixelRatio(ratio);
        markers_.fill(Qt::transparent);
        QPainter markerPainter(&markers_);
        drawCellMarks(markerPainter, metrics);
    }
    painter.drawPixmap(at.grid.topLeft(), markers_);
}

// Needs a drag under way, as it dereferences it. `rect` is the dragged tile's rect in grid
// coordinates, already shifted by the travel.
void PhoneCanvas::paintMovedPiece(QPainter& painter, const QRectF& rect) {
    const auto& drag = *view_.drag();
    // Grown by 4% about the centre: a rect of 100 by 200 becomes 104 by 208, its corner going 2
    // left and 4 up.
    const QSizeF lifted = rect.size() * 1.04;
    const QRectF at(rect.center() - QPointF(lifted.width() / 2, lifted.height() / 2), lifted);
    // The pointer's travel changes neither value, so clipping, scaling and blurring are done once
    // per drag and the moves only draw the finished pixmaps elsewhere.
    if (pieceFor_ != drag.tile.id || pieceSize_ != lifted) {
        pieceFor_ = drag.tile.id;
        pieceSize_ = lifted;
        const double ratio = devicePixelRatioF();
        const QRectF local(QPointF(), lifted);
        const QPainterPath shape = continuousRoundedRect(local, tileRadius * 1.04);
        piece_ = QPixmap((lifted * ratio).toSize());
        piece_.setDevicePixelRatio(ratio);
        piece_.fill(Qt::transparent);
        QPainter piecePainter(&piece_);
        piecePainter.setRenderHint(QPainter::Antialiasing);
        piecePainter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is drawn as a plain rect; the clip gives it the rounded corners.
        piecePainter.setClipPath(shape);
        if (drag.piece && !drag.piece->isNull()) {
            piecePainter.drawImage(local, *drag.piece);
            ++picturesScaled_;
        } else {
            piecePainter.fillPath(shape, style::grey(0.2));
        }
        // Made from the same local shape, so its origin is an offset from the piece's top left
        // corner and is added to that corner when drawing.
        const Shadow shadow = blurredShadow(shape, 14, 0.5);
        pieceShadow_ = QPixmap::fromImage(shadow.image);
        pieceShadowOrigin_ = shadow.origin;
    }
    // The shadow goes first, 8 points lower, so that the piece lies on top of it.
    painter.drawPixmap(at.topLeft() + pieceShadowOrigin_ + QPointF(0, 8), pieceShadow_);
    painter.drawPixmap(at.topLeft(), piece_);
}

}  // namespace brindlex
