/*
 * Draws the editor's small pictures and looks them up by system symbol name. paintSymbol moves and
 * scales the painter so that a grid of 24 units fills the square in the caller's box, then
 * paintUnits draws the chosen picture in grid units, with star and strokeRoundedSquares as
 * helpers. symbolIcon takes the same path into a pixmap of its own, while symbolNamed only maps a
 * string to a Symbol. A new symbol needs its enumerator, a case in paintUnits and, to be found by
 * name, a row in the table of symbolNamed.
 */
#include "symbols.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <QPainterPath>
#include <QPixmap>

namespace brindlex {

namespace {

// Every symbol is drawn on a grid of 24 × 24 units.
constexpr double units = 24;
// The usual stroke width in grid units. It scales with the symbol: in a box of 16 points it comes
// out as 1.9 × 16 / 24, about 1.27 points.
constexpr double line = 1.9;

// A star of four points: long arms to the top, right, bottom and left, pinched between them.
QPainterPath star(QPointF centre, double radius) {
    // How far from the centre the control points lie. A smaller share of the radius makes the arms
    // thinner.
    const double pinch = radius * 0.18;
    QPainterPath path(centre + QPointF(0, -radius));
    const QPointF tips[] = {{radius, 0}, {0, radius}, {-radius, 0}, {0, -radius}};
    QPointF from(0, -radius);
    for (const QPointF tip : tips) {
        // The control point lies halfway between two neighbouring tips in direction, but is pulled
        // in to the pinch distance. For radius 8.5 the first middle is (4.25, -4.25) with length
        // 6.01, and a pinch of 1.53 moves it to about (1.08, -1.08). The curve bends towards that
        // point without touching it.
        const QPointF middle = (from + tip) / 2;
        const double length = std::hypot(middle.x(), middle.y());
        const QPointF inner = middle * (pinch / length);
        path.quadTo(centre + inner, centre + tip);
        from = tip;
    }
    path.closeSubpath();
    return path;
}

void strokeRoundedSquares(QPainter& painter, std::initializer_list<QRectF> squares) {
    for (const QRectF& square : squares) {
        painter.drawRoundedRect(square, 1.6, 1.6);
    }
}

// Expects a painter already scaled to the grid, and leaves its pen and brush changed, so the
// caller has to save and restore it. Cases start from an unfilled outline in `colour` and change
// only what differs; `fill` matters to the two circle symbols alone.
void paintUnits(QPainter& painter, Symbol symbol, const QColor& colour, const QColor& fill) {
    QPen pen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
        case Symbol::iphoneSlash:
            painter.drawRoundedRect(QRectF(7, 2, 10, 20), 2.6, 2.6);
            painter.drawLine(QPointF(10.5, 19), QPointF(13.5, 19));
            painter.drawLine(QPointF(3, 3), QPointF(21, 21));
            return;
        case Symbol::iphoneLandscape:
            painter.drawRoundedRect(QRectF(2, 6, 20, 12), 2.8, 2.8);
            painter.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(5, 10.5), QPointF(5, 13.5));
            return;
        case Symbol::arrowUturnBackward: {
            QPainterPath path(QPointF(5, 9));
            path.lineTo(15, 9);
            // The arc starts at the top of its circle, (15, 9), where the line above ended, and
            // sweeps clockwise to the bottom, (15, 19), because a negative sweep is clockwise in
            // Qt. The three pieces therefore join into one stroke.
            path.arcTo(QRectF(10, 9, 10, 10), 90, -180);
            path.lineTo(10, 19);
            painter.drawPath(path);
            painter.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(5, 9), QPointF(9, 13)}));
            return;
        }
        case Symbol::trash:
            painter.drawLine(QPointF(3.5, 6), QPointF(20.5, 6));
            painter.drawPolyline(
                QPolygonF({QPointF(9, 6), QPointF(9, 3.5), QPointF(15, 3.5), QPointF(15, 6)}));
            painter.drawPolyline(
                QPolygonF({QPointF(5.5, 6), QPointF(7, 21), QPointF(17, 21), QPointF(18.5, 6)}));
            painter.drawLine(QPointF(10, 9.5), QPointF(10.3, 17.5));
            painter.drawLine(QPointF(14, 9.5), QPointF(13.7, 17.5));
            return;
        case Symbol::squareGrid3x2:
            // Columns 5.5 wide with gaps of 1.75 run from 2 to 22, leaving the same margin on both
            // sides.
            strokeRoundedSquares(painter, {{2, 5.5, 5.5, 5.5},
                                           {9.25, 5.5, 5.5, 5.5},
                                           {16.5, 5.5, 5.5, 5.5},
                                           {2, 13, 5.5, 5.5},
                                           {9.25, 13, 5.5, 5.5},
                                           {16.5, 13, 5.5, 5.5}});
            return;
        case Symbol::squareGrid2x2:
            strokeRoundedSquares(painter, {{3, 3, 7.5, 7.5},
                                           {13.5, 3, 7.5, 7.5},
                                           {3, 13.5, 7.5, 7.5},
                                           {13.5, 13.5, 7.5, 7.5}});
            return;
        case Symbol::sparkles:
            // Filled without a pen, since a stroke with round joins would blunt the tips and
            // thicken the narrow waist.
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawPath(star({10, 14}, 8.5));
            painter.drawPath(star({18.5, 5.5}, 3.8));
            return;
        case Symbol::cpu:
            painter.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
            // Set only after the body is drawn, so that the body stays hollow and just the core is
            // filled.
            painter.setBrush(colour);
            painter.drawRect(QRectF(9.8, 9.8, 4.4, 4.4));
            // Each position serves one pin on all four sides, which keeps the pins aligned across
            // the body.
            for (const double at : {9.0, 12.0, 15.0}) {
                painter.drawLine(QPointF(at, 2.5), QPointF(at, 5.5));
                painter.drawLine(QPointF(at, 18.5), QPointF(at, 21.5));
                painter.drawLine(QPointF(2.5, at), QPointF(5.5, at));
                painter.drawLine(QPointF(18.5, at), QPointF(21.5, at));
            }
            return;
        case Symbol::musicNote: {
            painter.drawLine(QPointF(12, 18), QPointF(12, 3.5));
            QPainterPath flag(QPointF(12, 3.5));
            flag.cubicTo(13, 7, 18, 7, 17, 11.5);
            painter.drawPath(flag);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            // The head is tilted about its own centre, so the origin moves there before the
            // rotation. Its right edge reaches about x = 12.4, far enough to meet the stem at 12.
            painter.save();
            painter.translate(8.6, 18.2);
            painter.rotate(-20);
            painter.drawEllipse(QPointF(0, 0), 3.9, 2.9);
            painter.restore();
            return;
        }
        case Symbol::chevronSlashChevron:
            painter.drawPolyline(QPolygonF({QPointF(7, 7), QPointF(2.5, 12), QPointF(7, 17)}));
            painter.drawPolyline(QPolygonF({QPointF(17, 7), QPointF(21.5, 12), QPointF(17, 17)}));
            painter.drawLine(QPointF(14, 4.5), QPointF(10, 19.5));
            return;
        case Symbol::clock:
            painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
            painter.drawPolyline(QPolygonF({QPointF(12, 6.5), QPointF(12, 12), QPointF(16, 14)}));
            return;
        case Symbol::sliderHorizontal3:
            // Pairs of the track's y and the knob's x.
            for (const auto& [y, knob] : {std::pair(6.0, 15.5), {12.0, 8.0}, {18.0, 17.0}}) {
                painter.drawLine(QPointF(3, y), QPointF(21, y));
                painter.setBrush(colour);
                painter.drawEllipse(QPointF(knob, y), 2.4, 2.4);
                painter.setBrush(Qt::NoBrush);
            }
            return;
        case Symbol::plusCircleFill:
        case Symbol::xmarkCircleFill: {
            painter.setPen(Qt::NoPen);
            // An invalid colour, the default of paintSymbol, makes the disc take `colour`. For the
            // mark to stand out, pass a fill that differs from it.
            painter.setBrush(fill.isValid() ? fill : colour);
            painter.drawEllipse(QPointF(12, 12), 11, 11);
            painter.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap));
            // A plus, or the same turned by 45 degrees.
            const double reach = symbol == Symbol::plusCircleFill ? 5.5 : 4;
            // The plus runs from (12, 6.5) to (12, 17.5) and across. The cross runs between
            // corners, from (8, 8) to (16, 16), so its reach of 4 along each axis gives arms of
            // about 5.7, close to the 5.5 of the plus.
            const bool turned = symbol == Symbol::xmarkCircleFill;
            const QPointF centre(12, 12);
            painter.drawLine(centre + QPointF(turned ? -reach : 0, -reach),
                             centre + QPointF(turned ? reach : 0, reach));
            painter.drawLine(centre + QPointF(-reach, turned ? reach : 0),
                             centre + QPointF(reach, turned ? -reach : 0));
            return;
        }
        case Symbol::arrowsDiagonal:
            painter.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawLine(QPointF(4, 4), QPointF(20, 20));
            painter.drawPolyline(QPolygonF({QPointF(4, 11), QPointF(4, 4), QPointF(11, 4)}));
            painter.drawPolyline(QPolygonF({QPointF(13, 20), QPointF(20, 20), QPointF(20, 13)}));
            return;
    }
}

}  // namespace

// Compares whole names, case included, and gives an empty optional for a name outside the table,
// so callers choose their own fallback.
std::optional<Symbol> symbolNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, Symbol> names[] = {
        {"iphone.slash", Symbol::iphoneSlash},
        {"iphone.gen3.landscape", Symbol::iphoneLandscape},
        {"arrow.uturn.backward", Symbol::arrowUturnBackward},
        {"trash", Symbol::trash},
        {"square.grid.3x2", Symbol::squareGrid3x2},
        {"square.grid.2x2", Symbol::squareGrid2x2},
        {"sparkles", Symbol::sparkles},
        {"cpu", Symbol::cpu},
        {"music.note", Symbol::musicNote},
        {"chevron.left.forwardslash.chevron.right", Symbol::chevronSlashChevron},
        {"clock", Symbol::clock},
        {"slider.horizontal.3", Symbol::sliderHorizontal3},
        {"plus.circle.fill", Symbol::plusCircleFill},
        {"xmark.circle.fill", Symbol::xmarkCircleFill},
        {"arrow.up.left.and.arrow.down.right", Symbol::arrowsDiagonal},
    };
    const auto found = std::find_if(std::begin(names), std::end(names),
                                    [&](const auto& entry) { return entry.first == name; });
    return found == std::end(names) ? std::nullopt : std::optional(found->second);
}

void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour,
                 const QColor& fill) {
    // The shorter side decides, so the picture is never stretched. A box of 40 × 20 at the origin
    // gives a side of 20, moves the origin to (10, 0) and scales by 20 / 24.
    const double side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved before scaling, because the offset is in the units of the box and not of the grid.
    painter.translate(box.center() - QPointF(side / 2, side / 2));
    painter.scale(side / units, side / units);
    paintUnits(painter, symbol, colour, fill);
    painter.restore();
}

QIcon symbolIcon(Symbol symbol, const QColor& colour, int size) {
    constexpr int pixelsPerPoint = 2;
    QPixmap pixmap(size * pixelsPerPoint, size * pixelsPerPoint);
    // Set before the painter opens, so that drawing is measured in points: size 16 gives 32 × 32
    // pixels, yet the box below is still 16 × 16.
    pixmap.setDevicePixelRatio(pixelsPerPoint);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, symbol, QRectF(0, 0, size, size), colour);
    // Ends the painting before the icon takes the pixmap.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace brindlex
