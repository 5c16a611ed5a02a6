/*
 * Draws the app's icons with vector painting code instead of image files. Each icon is a function
 * that paints in a unit square; an icon engine holds that function and, whenever Qt asks for the
 * icon, centres and scales the painter so that the square fills the space. The drawing runs at
 * paint time, possibly many times, so it must own what it captures and set its own pen and brush.
 */
#include <brindlex/ui/symbols.hpp>

#include <functional>
#include <utility>

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace brindlex {

namespace {

// Draws into a square of side 1; the painter is scaled to the requested size.
using Drawing = std::function<void(QPainter&)>;

// An icon that paints itself at whatever size and pixel density it is asked for.
class DrawnIcon final : public QIconEngine {
  public:
    explicit DrawnIcon(Drawing drawing) : drawing_(std::move(drawing)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // The painter belongs to the caller, so the scaling, opacity, pen and brush set below are
        // undone at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Keeps the drawing square and centred: a 32 by 20 rectangle gives side 20 and moves the
        // origin 6 to the right.
        const int side = std::min(rect.width(), rect.height());
        painter->translate(rect.x() + (rect.width() - side) / 2.0,
                           rect.y() + (rect.height() - side) / 2.0);
        // Pen widths scale along with the shapes: an outline of 0.08 is 1.6 units wide at side 20.
        painter->scale(side, side);
        if (mode == QIcon::Disabled) {
            painter->setOpacity(0.4);
        }
        drawing_(*painter);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // The size is in logical units: 16 by 16 at scale 2 makes a pixmap of 32 by 32 device
        // pixels. Once the ratio is set, the painter works in logical units again, so paint gets
        // the unscaled 16 by 16 rectangle.
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap's contents are undefined until it is filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new DrawnIcon(drawing_); }

  private:
    Drawing drawing_;
};

QIcon drawn(Drawing drawing) {
    return QIcon(new DrawnIcon(std::move(drawing)));  // QIcon owns its engine
}

// The width is a fraction of the icon's side, not pixels.
QPen outline(const QColor& colour, double width = 0.08) {
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

void squareGrid(QPainter& p, const QColor& colour) {
    p.setPen(outline(colour, 0.07));
    p.setBrush(Qt::NoBrush);
    const double cell = 0.22;
    const double step = 0.29;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Cells start at 0.095, 0.385 and 0.675, so the last one ends at 0.895, inside the
            // unit square.
            p.drawRoundedRect(QRectF(0.095 + column * step, 0.095 + row * step, cell, cell), 0.04,
                              0.04);
        }
    }
}

void appBadge(QPainter& p, const QColor& colour) {
    p.setPen(outline(colour));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.1, 0.16, 0.72, 0.72), 0.18, 0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(0.8, 0.2), 0.15, 0.15);
}

// A fixed pattern that encodes nothing: three outlined corner squares, each with a filled centre,
// and five dots in the remaining quarter.
void qrcode(QPainter& p, const QColor& colour) {
    p.setPen(outline(colour, 0.07));
    p.setBrush(Qt::NoBrush);
    for (const QPointF corner : {QPointF(0.1, 0.1), QPointF(0.6, 0.1), QPointF(0.1, 0.6)}) {
        p.drawRect(QRectF(corner, QSizeF(0.3, 0.3)));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (const QPointF corner : {QPointF(0.2, 0.2), QPointF(0.7, 0.2), QPointF(0.2, 0.7)}) {
        p.drawRect(QRectF(corner, QSizeF(0.1, 0.1)));
    }
    for (const QPointF dot : {QPointF(0.6, 0.6), QPointF(0.8, 0.6), QPointF(0.7, 0.7),
                              QPointF(0.6, 0.8), QPointF(0.8, 0.8)}) {
        p.drawRect(QRectF(dot, QSizeF(0.1, 0.1)));
    }
}

void iphone(QPainter& p, const QColor& colour) {
    p.setPen(outline(colour));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.26, 0.06, 0.48, 0.88), 0.1, 0.1);
    p.setPen(outline(colour, 0.06));
    p.drawLine(QPointF(0.43, 0.15), QPointF(0.57, 0.15));
}

void checkmarkCircle(QPainter& p, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0.04, 0.04, 0.92, 0.92));
    // The tick is white whatever colour the disc has.
    p.setPen(outline(Qt::white, 0.09));
    p.setBrush(Qt::NoBrush);
    QPainterPath check;
    check.moveTo(0.29, 0.52);
    check.lineTo(0.44, 0.66);
    check.lineTo(0.72, 0.36);
    p.drawPath(check);
}

}  // namespace

// The lambdas capture the colour by value because they run after this function has returned. An
// icon does not follow a later palette change; the caller has to ask for a new one.
QIcon symbolIcon(Symbol symbol, const QColor& colour) {
    switch (symbol) {
        case Symbol::squareGrid3x3:
            return drawn([colour](QPainter& p) { squareGrid(p, colour); });
        case Symbol::appBadge:
            return drawn([colour](QPainter& p) { appBadge(p, colour); });
        case Symbol::qrcode:
            return drawn([colour](QPainter& p) { qrcode(p, colour); });
        case Symbol::iphone:
            return drawn([colour](QPainter& p) { iphone(p, colour); });
        case Symbol::checkmarkCircleFill:
            return drawn([colour](QPainter& p) { checkmarkCircle(p, colour); });
    }
    return {};
}

// Brings its own dark and light colours instead of taking one. The order matters, as each layer
// covers the one before: light body, dark screen, light prompt.
QIcon menuBarIcon() {
    return drawn([](QPainter& p) {
        const QColor edge(0x20, 0x20, 0x24);
        const QColor face(0xf4, 0xf4, 0xf6);
        p.setPen(QPen(edge, 0.06));
        p.setBrush(face);
        p.drawRoundedRect(QRectF(0.2, 0.04, 0.6, 0.92), 0.12, 0.12);
        p.setBrush(edge);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0.27, 0.14, 0.46, 0.64), 0.05, 0.05);
        // A prompt on the phone's screen: ">" and a cursor.
        p.setPen(outline(face, 0.07));
        QPainterPath chevron;
        chevron.moveTo(0.35, 0.34);
        chevron.lineTo(0.46, 0.44);
        chevron.lineTo(0.35, 0.54);
        p.drawPath(chevron);
        p.drawLine(QPointF(0.51, 0.56), QPointF(0.64, 0.56));
    });
}

}  // namespace brindlex
