#include "continuous_corners.hpp"

#include <algorithm>

namespace brindlex {

namespace {

// How far along each side a corner reaches, in radii. Beyond the circle's one radius, which is
// what lets the curvature start at zero where the side ends.
constexpr double reach = 1.528;
// How far the corner's middle lies from the rectangle's corner on each axis, in radii (a circle's
// would be 0.293), and where the middle control point of each half lies along the side.
constexpr double middle = 0.29;
constexpr double handle = 1.05;

// One corner from the side ending at `from`, through the rectangle's `corner`, to the side
// starting at `to`, as two mirrored cubic curves. Each half has its second control point on the
// side's line, so its curvature is zero where it meets the side; the halves meet on the diagonal
// with a common tangent and, by symmetry, equal curvature.
void addCorner(QPainterPath& path, QPointF corner, QPointF alongFrom, QPointF alongTo, double r) {
    const QPointF apex = corner + (alongFrom + alongTo) * (middle * r);
    path.cubicTo(corner + alongFrom * (handle * r), corner + alongFrom * (2 * middle * r), apex);
    path.cubicTo(corner + alongTo * (2 * middle * r), corner + alongTo * (handle * r),
                 corner + alongTo * (reach * r));
}

}  // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty()) {
        return path;
    }
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2 / reach);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    const double d = reach * r;
    const QPointF right(1, 0);
    const QPointF down(0, 1);
    path.moveTo(rect.left() + d, rect.top());
    path.lineTo(rect.right() - d, rect.top());
    addCorner(path, rect.topRight(), -right, down, r);
    path.lineTo(rect.right(), rect.bottom() - d);
    addCorner(path, rect.bottomRight(), -down, -right, r);
    path.lineTo(rect.left() + d, rect.bottom());
    addCorner(path, rect.bottomLeft(), right, -down, r);
    path.lineTo(rect.left(), rect.top() + d);
    addCorner(path, rect.topLeft(), down, right, r);
    path.closeSubpath();
    return path;
}

QPainterPath continuousRoundedRectInside(const QRectF& rect, double radius, double width) {
    const double half = width / 2;
    return continuousRoundedRect(rect.adjusted(half, half, -half, -half),
                                 std::max(0.0, radius - half));
}

}  // namespace brindlex
