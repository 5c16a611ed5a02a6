#pragma once

#include <QPainterPath>
#include <QRectF>

namespace brindlex {

// A rounded rectangle whose corners blend into its sides without a jump in curvature, as the
// phone draws its screen and tiles; Qt's rounded rectangles join quarter circles to straight
// sides, which shows as a kink at large radii. A radius too large for the rectangle is reduced.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);

// The same shape shrunk by half a line width, so that a line of `width` stroked on it lies
// inside the shape's edge.
QPainterPath continuousRoundedRectInside(const QRectF& rect, double radius, double width);

}  // namespace brindlex
