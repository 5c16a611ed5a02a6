#include "phone_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>

#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/style.hpp>
#include <brindlex/widget-kit/symbols.hpp>

#include "continuous_corners.hpp"

namespace brindlex {

namespace {

using Kind = PhoneCanvas::Element::Kind;
using veskcore::Tile;

constexpr double moveThreshold = 3;
constexpr double resizeThreshold = 1;
constexpr double tileRadius = 14;

QPainterPath circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// A Gaussian-like blur of the alpha of a black image: three box blurs each way. Shadows are
// made once per size, so this needs to be simple rather than fast.
QImage blurredShadow(const QPainterPath& shape, double blur, double opacity, QPointF& origin) {
    const double sigma = blur / 2;
    const int pad = static_cast<int>(std::ceil(blur * 1.5));
    const QRectF bounds = shape.boundingRect();
    origin = bounds.topLeft() - QPointF(pad, pad);
    const int width = static_cast<int>(std::ceil(bounds.width())) + 2 * pad;
    const int height = static_cast<int>(std::ceil(bounds.height())) + 2 * pad;
    QImage alpha(width, height, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround(opacity * 255))));
        painter.translate(-origin);
        painter.drawPath(shape);
    }
    const int box = std::max(1, static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1))));
    const int half = box / 2;
    std::vector<int> line(static_cast<std::size_t>(std::max(width, height)));
    const auto pass = [&](int count, int length, auto&& at) {
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < length; ++j) {
                line[static_cast<std::size_t>(j)] = at(i, j);
            }
            int sum = 0;
            for (int j = -half; j <= half; ++j) {
                sum += line[static_cast<std::size_t>(std::clamp(j, 0, length - 1))];
            }
            for (int j = 0; j < length; ++j) {
                at(i, j) = static_cast<uchar>(sum / (2 * half + 1));
                sum += line[static_cast<std::size_t>(std::min(j + half + 1, length - 1))] -
                       line[static_cast<std::size_t>(std::max(j - half, 0))];
            }
        }
    };
    uchar* bits = alpha.bits();
    const auto stride = alpha.bytesPerLine();
    for (int round = 0; round < 3; ++round) {
        pass(height, width, [&](int y, int x) -> uchar& { return bits[y * stride + x]; });
        pass(width, height, [&](int x, int y) -> uchar& { return bits[y * stride + x]; });
    }
    QImage shadow(width, height, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        const uchar* in = alpha.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            out[x] = qRgba(0, 0, 0, in[x]);
        }
    }
    return shadow;
}

// The picture stretched to `size` with bilinear filtering. Qt's own smooth scaling costs several
// times as much, and a full repaint scales every tile's picture.
QImage stretched(const QImage& picture, QSize size) {
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    if (source.isNull() || result.isNull()) {
        return result;
    }
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    // Sample positions in 16.16 fixed point, at the centres of the target pixels.
    const auto step = [](int from, int to) {
        return static_cast<std::int64_t>(from) * 65536 / std::max(1, to);
    };
    const std::int64_t stepX = step(sourceWidth, size.width());
    const std::int64_t stepY = step(sourceHeight, size.height());
    const auto lerp = [](QRgb a, QRgb b, std::uint32_t weight) {
        // Two channels at a time, weight out of 256.
        const std::uint32_t inverse = 256 - weight;
        const std::uint32_t redBlue =
            (((a & 0xff00ff) * inverse + (b & 0xff00ff) * weight) >> 8) & 0xff00ff;
        const std::uint32_t alphaGreen =
            ((((a >> 8) & 0xff00ff) * inverse + ((b >> 8) & 0xff00ff) * weight)) & 0xff00ff00;
        return redBlue | alphaGreen;
    };
    for (int y = 0; y < size.height(); ++y) {
        const std::int64_t sy = std::max<std::int64_t>(0, (y * stepY) + (stepY / 2) - 32768);
        const int row = std::min(static_cast<int>(sy >> 16), sourceHeight - 1);
        const int nextRow = std::min(row + 1, sourceHeight - 1);
        const auto weightY = static_cast<std::uint32_t>((sy >> 8) & 0xff);
        const auto* top = reinterpret_cast<const QRgb*>(source.constScanLine(row));
        const auto* bottom = reinterpret_cast<const QRgb*>(source.constScanLine(nextRow));
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const std::int64_t sx = std::max<std::int64_t>(0, (x * stepX) + (stepX / 2) - 32768);
            const int column = std::min(static_cast<int>(sx >> 16), sourceWidth - 1);
            const int nextColumn = std::min(column + 1, sourceWidth - 1);
            const auto weightX = static_cast<std::uint32_t>((sx >> 8) & 0xff);
            out[x] = lerp(lerp(top[column], top[nextColumn], weightX),
                          lerp(bottom[column], bottom[nextColumn], weightX), weightY);
        }
    }
    return result;
}

void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QPen& pen) {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(continuousRoundedRectInside(rect, radius, pen.widthF()));
}

QPen dashed(const QColor& colour, double width, double on, double off) {
    QPen pen(colour, width, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt measures dashes in line widths.
    pen.setDashPattern({on / width, off / width});
    return pen;
}

// Drops from the palette carry one plain-text item; anything else (files, pictures, several
// items) is not for the canvas.
std::optional<QString> droppedText(const QMimeData* data) {
    if (data == nullptr || !data->hasText() || data->hasUrls() || data->hasImage()) {
        return std::nullopt;
    }
    return data->text();
}

// One of the canvas's painted elements, for assistive technology.
class CanvasElementAccessible final : public QAccessibleInterface {
  public:
    CanvasElementAccessible(PhoneCanvas* canvas, int index) : canvas_(canvas), index_(index) {}

    bool isValid() const override { return element().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return canvas_ ? canvas_->window()->windowHandle() : nullptr;
    }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return canvas_ ? QAccessible::queryAccessibleInterface(canvas_) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        const auto shown = element();
        if (!shown) {
            return {};
        }
        switch (kind) {
            case QAccessible::Name:
                return shown->name;
            case QAccessible::Description:
                return shown->toolTip;
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto shown = element();
        if (!shown) {
            return {};
        }
        const QRect local = shown->shape.boundingRect().toAlignedRect();
        return {canvas_->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const auto shown = element();
        if (!shown) {
            state.invisible = true;
            return state;
        }
        if (shown->kind == Kind::tile) {
            state.selectable = true;
            state.selected = shown->selected;
        }
        return state;
    }

  private:
    std::optional<PhoneCanvas::Element> element() const {
        if (!canvas_) {
            return std::nullopt;
        }
        const auto all = CanvasElementAccessible::named(*canvas_);
        return index_ < static_cast<int>(all.size())
                   ? std::optional(all[static_cast<std::size_t>(index_)])
                   : std::nullopt;
    }

  public:
    // The elements with a name, in the order they are drawn: the tiles, then their controls.
    static std::vector<PhoneCanvas::Element> named(const PhoneCanvas& canvas) {
        auto all = canvas.elements();
        std::erase_if(all, [](const auto& element) { return element.kind == Kind::deselect; });
        std::reverse(all.begin(), all.end());
        return all;
    }

  private:
    QPointer<PhoneCanvas> canvas_;
    int index_;
};

class CanvasAccessible final : public QAccessibleWidget {
  public:
    explicit CanvasAccessible(PhoneCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Pane) {}
    ~CanvasAccessible() override {
        for (const QAccessible::Id id : children_) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override {
        return static_cast<int>(CanvasElementAccessible::named(canvas()).size());
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        while (static_cast<int>(children_.size()) <= index) {
            children_.push_back(
                QAccessible::registerAccessibleInterface(new CanvasElementAccessible(
                    const_cast<PhoneCanvas*>(&canvas()), static_cast<int>(children_.size()))));
        }
        return QAccessible::accessibleInterface(children_[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (QAccessible::accessibleInterface(children_[i]) == child) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPointF point = canvas().mapFromGlobal(QPoint(x, y));
        const auto all = CanvasElementAccessible::named(canvas());
        for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i) {
            if (all[static_cast<std::size_t>(i)].shape.contains(point)) {
                return child(i);
            }
        }
        return nullptr;
    }

  private:
    const PhoneCanvas& canvas() const { return *static_cast<PhoneCanvas*>(widget()); }

    mutable std::vector<QAccessible::Id> children_;
};

QAccessibleInterface* canvasAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(PhoneCanvas::staticMetaObject.className())) {
        return new CanvasAccessible(static_cast<PhoneCanvas*>(object));
    }
    return nullptr;
}

}  // namespace

PhoneCanvas::PhoneCanvas(LayoutEditorView& view, QWidget* parent) : QWidget(parent), view_(view) {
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
    setMouseTracking(true);
    setAcceptDrops(true);
    // Every paint starts with the whole ground, drawn once for each size.
    setAttribute(Qt::WA_OpaquePaintEvent);
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, &PhoneCanvas::animate);
}

PhoneCanvas::~PhoneCanvas() = default;

PhoneGeometry PhoneCanvas::geometry() const {
    return phoneGeometry(QSizeF(size()), view_.currentMirror());
}

void PhoneCanvas::refresh() {
    followLayout(animateNextLayout_);
    const PhoneGeometry at = geometry();
    if (const auto& drag = view_.drag()) {
        const QRectF landing = at.metrics().tileRect(proposedTile(*drag, at.metrics()));
        if (!outlineFor_ || outlineFor_->id != drag->tile.id) {
            outline_.reset(landing);
        } else {
            outline_.setTarget(landing);
        }
        outlineFor_ = drag->tile;
    } else {
        outlineFor_.reset();
        pieceFor_.reset();
    }
    if (outline_.moving() && !frames_.isActive()) {
        clock_.start();
        frames_.start();
    }
    updateCursor(mapFromGlobal(QCursor::pos()));
    // Everything that changes while the phone keeps its place lies on its screen.
    if (at.screen == shownScreen_) {
        update(at.screen.toAlignedRect());
    } else {
        shownScreen_ = at.screen;
        update();
    }
}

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
    const double seconds = std::min(0.1, static_cast<double>(clock_.restart()) / 1000);
    bool moving = false;
    for (auto& [id, place] : tilePlaces_) {
        place.advance(seconds);
        moving = moving || place.moving();
    }
    outline_.advance(seconds);
    if (!moving && !outline_.moving()) {
        frames_.stop();
    }
    update(geometry().screen.toAlignedRect());
}

std::vector<PhoneCanvas::Element> PhoneCanvas::elements() const {
    const PhoneGeometry at = geometry();
    const QPointF origin = at.grid.topLeft();
    const auto& drag = view_.drag();
    const bool moving = drag && drag->mode == TileDrag::Mode::move;
    const auto shownRect = [&](const Tile& tile) {
        const auto found = tilePlaces_.find(tile.id);
        return (found != tilePlaces_.end() ? found->second.value() : at.metrics().tileRect(tile))
            .translated(origin);
    };
    std::vector<Element> result;
    if (const auto selected = view_.selectedTile(); selected && !moving) {
        const QRectF rect = shownRect(*selected);
        const QString title = qText(selected->kind.title());
        const bool resizing = drag && drag->tile.id == selected->id;
        if (selected->kind.sizes().size() >= 2) {
            QPointF centre = rect.bottomRight() - QPointF(4, 4);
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
    result.push_back({Kind::deselect, Tile{.kind = veskcore::TileKind::cpu}, area, {}, {}});
    return result;
}

std::optional<PhoneCanvas::Element> PhoneCanvas::elementAt(QPointF point) const {
    for (Element& element : elements()) {
        if (element.shape.contains(point)) {
            return std::move(element);
        }
    }
    return std::nullopt;
}

void PhoneCanvas::hover(QPointF point) {
    std::optional<veskcore::Uuid> over;
    for (const Element& element : elements()) {
        if (element.kind == Kind::tile && element.shape.contains(point)) {
            over = element.tile.id;
            break;
        }
    }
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
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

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
    const Press press = *std::exchange(press_, std::nullopt);
    if (press.dragging) {
        animateNextLayout_ = true;
        view_.finishDrag(geometry().metrics());
        animateNextLayout_ = false;
    } else if (const auto element = elementAt(event->position());
               element && element->kind == press.kind &&
               (press.kind == Kind::deselect || element->tile.id == press.tile.id)) {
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
    hover(QPointF(-1e6, -1e6));
}

void PhoneCanvas::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        cancelGesture();
    }
    QWidget::changeEvent(event);
}

void PhoneCanvas::hideEvent(QHideEvent*) {
    cancelGesture();
}

void PhoneCanvas::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedText(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void PhoneCanvas::dragMoveEvent(QDragMoveEvent* event) {
    // Only the grid takes drops, not the phone's body or the space beside it.
    if (droppedText(event->mimeData()) && geometry().grid.contains(event->position())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void PhoneCanvas::dropEvent(QDropEvent* event) {
    const PhoneGeometry at = geometry();
    const auto text = droppedText(event->mimeData());
    if (!text || !at.grid.contains(event->position()) ||
        !view_.dropNewTile({*text}, event->position() - at.grid.topLeft(), at.metrics())) {
        event->ignore();
        return;
    }
    setFocus(Qt::OtherFocusReason);
    event->acceptProposedAction();
}

void PhoneCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const PhoneGeometry at = geometry();
    paintBody(painter, at);
    painter.setRenderHint(QPainter::Antialiasing);
    // Clipping to a curved shape slows every drawing after it, and is needed only when something
    // reaches past the screen's straight part: a phone's odd grid, or a tile dragged far.
    QRectF content = at.grid.adjusted(-24, -24, 24, 24);
    if (const auto& drag = view_.drag()) {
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
    if (bodyLayer_.isNull() || bodyLayer_.size() != size() * ratio || bodyLayerFor_ != at.screen) {
        bodyLayerFor_ = at.screen;
        bodyLayer_ = QPixmap(size() * ratio);
        bodyLayer_.setDevicePixelRatio(ratio);
        bodyLayer_.fill(palette().color(QPalette::Window));
        QPainter layer(&bodyLayer_);
        layer.setRenderHint(QPainter::Antialiasing);
        const QRectF body = at.screen.adjusted(-16, -16, 16, 16);
        const double radius = 46 * at.scale + 16;
        const QPainterPath outline = continuousRoundedRect(body, radius);
        // The shadow is blurred here, once for each size of the phone.
        QPointF origin;
        const QImage shadow = blurredShadow(outline, 18, 0.35, origin);
        layer.drawImage(origin + QPointF(0, 8), shadow);
        layer.fillPath(outline, Qt::black);
        QPen rim(style::grey(0.32), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        rim.setMiterLimit(10);
        strokeInside(layer, body, radius, rim);
        layer.fillPath(continuousRoundedRect(at.screen, 46 * at.scale), style::grey(0.035));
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
    const auto& drag = view_.drag();
    const auto moved =
        drag && drag->mode == TileDrag::Mode::move ? std::optional(drag->tile.id) : std::nullopt;
    struct Shown {
        Tile tile;
        QRectF rect;
        std::optional<QImage> picture;
    };
    std::vector<Shown> shown;
    std::vector<std::int64_t> key{pixels.width(), pixels.height()};
    const QRectF layer(QPointF(), at.grid.size());
    for (const Tile& tile : view_.currentPage().tiles) {
        const auto found = tilePlaces_.find(tile.id);
        const QRectF rect =
            found != tilePlaces_.end() ? found->second.value() : at.metrics().tileRect(tile);
        if (!rect.intersects(layer)) {
            continue;
        }
        auto picture = view_.tilePicture(tile);
        const auto fixed = [](double v) { return static_cast<std::int64_t>(std::lround(v * 64)); };
        key.insert(key.end(),
                   {static_cast<std::int64_t>(std::hash<veskcore::Uuid>{}(tile.id)),
                    static_cast<std::int64_t>(static_cast<veskcore::TileKind::Value>(tile.kind)),
                    fixed(rect.x()), fixed(rect.y()), fixed(rect.width()), fixed(rect.height()),
                    picture ? static_cast<std::int64_t>(picture->cacheKey()) : -1,
                    moved == tile.id ? 1 : 0});
        shown.push_back({tile, rect, std::move(picture)});
    }
    if (key != pictureLayerKey_ || pictureLayer_.isNull()) {
        pictureLayerKey_ = std::move(key);
        if (pictureLayer_.size() != pixels) {
            pictureLayer_ = QPixmap(pixels);
        }
        pictureLayer_.setDevicePixelRatio(ratio);
        pictureLayer_.fill(Qt::transparent);
        QPainter layerPainter(&pictureLayer_);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        layerPainter.setRenderHint(QPainter::SmoothPixmapTransform);
        layerPainter.setRenderHint(QPainter::TextAntialiasing);
        layerPainter.setFont(style::systemFont(12, QFont::DemiBold));
        for (const Shown& item : shown) {
            layerPainter.setOpacity(moved == item.tile.id ? 0.25 : 1.0);
            if (item.picture && !item.picture->isNull()) {
                const QRect target =
                    QRectF(item.rect.topLeft() * ratio, item.rect.size() * ratio).toAlignedRect();
                QImage scaled = stretched(*item.picture, target.size());
                scaled.setDevicePixelRatio(ratio);
                layerPainter.drawImage(QPointF(target.topLeft()) / ratio, scaled);
                ++picturesScaled_;
                continue;
            }
            layerPainter.fillPath(continuousRoundedRect(item.rect, 12), style::grey(0.13));
            layerPainter.setPen(style::white(0.8));
            layerPainter.drawText(item.rect.adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::AlignTop,
                                  qText(item.tile.kind.title()));
        }
    }
    painter.drawPixmap(at.grid.topLeft(), pictureLayer_);
}

void PhoneCanvas::paintEditLayer(QPainter& painter, const PhoneGeometry& at) {
    const EditorMetrics metrics = at.metrics();
    const auto& drag = view_.drag();
    painter.save();
    painter.translate(at.grid.topLeft());
    if (drag) {
        // Dashed curves are slow to stroke, and the cells stay put for the whole drag.
        const double ratio = devicePixelRatioF();
        const QSize pixels(static_cast<int>(std::ceil(at.grid.width() * ratio)),
                           static_cast<int>(std::ceil(at.grid.height() * ratio)));
        const QRectF markersFor(QPointF(metrics.gap, 0), at.grid.size());
        if ((markers_.size() != pixels || markersFor_ != markersFor) && !pixels.isEmpty()) {
            markersFor_ = markersFor;
            markers_ = QPixmap(pixels);
            markers_.setDevicePixelRatio(ratio);
            markers_.fill(Qt::transparent);
            QPainter markerPainter(&markers_);
            markerPainter.setRenderHint(QPainter::Antialiasing);
            const QPen marker = dashed(style::white(0.18), 1, 4, 4);
            for (std::int64_t row = 0; row < veskcore::Grid::rows; ++row) {
                for (std::int64_t column = 0; column < veskcore::Grid::columns; ++column) {
                    strokeInside(markerPainter, metrics.cellRect(column, row), 8, marker);
                }
            }
        }
        painter.drawPixmap(QPointF(), markers_);
    }
    painter.restore();

    const auto hovered = view_.hovered();
    const auto selected = view_.selected();
    const bool moving = drag && drag->mode == TileDrag::Mode::move;
    auto elements = this->elements();
    std::reverse(elements.begin(), elements.end());
    for (const Element& element : elements) {
        const Tile& tile = element.tile;
        switch (element.kind) {
            case Kind::deselect:
                break;
            case Kind::tile: {
                if (moving && drag->tile.id == tile.id) {
                    break;
                }
                const QRectF rect = element.shape.boundingRect();
                if (hovered == tile.id && !drag) {
                    painter.fillPath(element.shape, style::white(0.06));
                }
                if (selected == tile.id) {
                    strokeInside(painter, rect, tileRadius, QPen(style::accent(), 3));
                } else if (hovered == tile.id) {
                    strokeInside(painter, rect, tileRadius, QPen(style::white(0.35), 1));
                }
                break;
            }
            case Kind::removeButton:
                paintSymbol(
                    painter, Symbol::xmarkCircleFill,
                    QRectF(element.shape.boundingRect().center() - QPointF(11, 11), QSizeF(22, 22)),
                    Qt::white, style::grey(0.25));
                break;
            case Kind::resizeHandle: {
                const QPointF centre = element.shape.boundingRect().center();
                painter.setPen(Qt::NoPen);
                painter.setBrush(style::accent());
                painter.drawEllipse(centre, 12, 12);
                paintSymbol(painter, Symbol::arrowsDiagonal,
                            QRectF(centre - QPointF(6, 6), QSizeF(12, 12)), Qt::white);
                break;
            }
        }
    }

    if (!drag) {
        return;
    }
    painter.save();
    painter.translate(at.grid.topLeft());
    const QRectF landing = outline_.value();
    painter.fillPath(continuousRoundedRect(landing, 12), [] {
        QColor fill = style::accent();
        fill.setAlphaF(0.12F);
        return fill;
    }());
    strokeInside(painter, landing, 12, dashed(style::accent(), 2, 6, 4));
    if (moving) {
        paintMovedPiece(painter,
                        metrics.tileRect(drag->tile)
                            .translated(drag->translation.width(), drag->translation.height()));
    }
    painter.restore();
}

void PhoneCanvas::paintMovedPiece(QPainter& painter, const QRectF& rect) {
    const auto& drag = *view_.drag();
    const QSizeF lifted = rect.size() * 1.04;
    const QRectF at(rect.center() - QPointF(lifted.width() / 2, lifted.height() / 2), lifted);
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
        piecePainter.setClipPath(shape);
        if (drag.piece && !drag.piece->isNull()) {
            piecePainter.drawImage(local, *drag.piece);
            ++picturesScaled_;
        } else {
            piecePainter.fillPath(shape, style::grey(0.2));
        }
        QPointF origin;
        pieceShadow_ = QPixmap::fromImage(blurredShadow(shape, 14, 0.5, origin));
        pieceShadowOrigin_ = origin;
    }
    painter.drawPixmap(at.topLeft() + pieceShadowOrigin_ + QPointF(0, 8), pieceShadow_);
    painter.drawPixmap(at.topLeft(), piece_);
}

}  // namespace brindlex
