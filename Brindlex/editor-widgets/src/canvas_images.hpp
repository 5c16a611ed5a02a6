#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QSize>

// The canvas's image routines: they work on QImage alone, hold no state and touch no widget, so
// that they can be tested and measured on their own.
namespace brindlex {

// A soft shadow: black, on an image larger than its shape by the blur's reach on every side.
struct Shadow {
    QImage image;
    QPointF origin;  // where the image's top-left corner lies, in the shape's coordinates
};

// The shape's shadow: its alpha at `opacity`, blurred by about `blur` points.
Shadow blurredShadow(const QPainterPath& shape, double blur, double opacity);

// The picture stretched to `size` with bilinear filtering, premultiplied.
QImage stretched(const QImage& picture, QSize size);

}  // namespace brindlex
