/*
 * Two pixel routines for the canvas. The shadow routine draws a shape's alpha into an 8-bit image
 * with a margin, averages it along rows and columns in place, then writes it out as black with
 * that alpha. The scaling routine walks the target's pixels and blends the four nearest source
 * pixels with integer weights.
 */
#include "canvas_images.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QPainter>

namespace brindlex {

// A Gaussian-like blur of the alpha of a black image: three box blurs each way. Shadows are made
// once per size, so this needs to be simple rather than fast.
Shadow blurredShadow(const QPainterPath& shape, double blur, double opacity) {
    const double sigma = blur / 2;
    // Room for the blur to spread into: blur 8 gives 12 pixels a side, so a 100 by 40 shape gets a
    // 124 by 64 image.
    const int pad = static_cast<int>(std::ceil(blur * 1.5));
    const QRectF bounds = shape.boundingRect();
    const QPointF origin = bounds.topLeft() - QPointF(pad, pad);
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
    // Three boxes of width sqrt(4 * sigma² + 1) together have the variance of a Gaussian with that
    // sigma. Blur 8 gives sigma 4 and box 8, so half is 4 and the window summed is 2 * 4 + 1 = 9
    // pixels. Three rounds then reach 3 * 4 = 12 pixels, which is just the margin.
    const int box = std::max(1, static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1))));
    const int half = box / 2;
    std::vector<int> line(static_cast<std::size_t>(std::max(width, height)));
    // `at` returns a reference to a pixel, so the same code serves rows and columns. The line is
    // copied first because the results overwrite pixels that later sums still need.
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
                // Slides the window by one, adding the pixel that enters and dropping the one that
                // leaves, so the cost does not grow with the blur. Beyond either end the edge
                // pixel counts again.
                sum += line[static_cast<std::size_t>(std::min(j + half + 1, length - 1))] -
                       line[static_cast<std::size_t>(std::max(j - half, 0))];
            }
        }
    };
    uchar* bits = alpha.bits();
    // Rows are padded to four bytes, so the stride can exceed the width: 125 pixels take 128
    // bytes.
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
            // Black is zero in every colour channel at any alpha, so this is already
            // premultiplied.
            out[x] = qRgba(0, 0, 0, in[x]);
        }
    }
    return {shadow, origin};
}

// Qt's own smooth scaling costs several times as much, and a full repaint scales every tile's
// picture.
QImage stretched(const QImage& picture, QSize size) {
    // Premultiplied pixels can be averaged channel by channel without the colour of transparent
    // ones bleeding into the edges.
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    if (source.isNull() || result.isNull()) {
        return result;
    }
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    // Sample positions in 16.16 fixed point, at the centres of the target pixels.
    const auto step = [](int from, int to) {
        // 64 bits, because a length of 32768 or more times 65536 would overflow an int.
        return static_cast<std::int64_t>(from) * 65536 / std::max(1, to);
    };
    const std::int64_t stepX = step(sourceWidth, size.width());
    const std::int64_t stepY = step(sourceHeight, size.height());
    const auto lerp = [](QRgb a, QRgb b, std::uint32_t weight) {
        // Two channels at a time, weight out of 256.
        const std::uint32_t inverse = 256 - weight;
        // The two channels lie 16 bits apart, so each has a free byte above it for the product
        // with a weight of up to 256. Alpha and green are moved down before multiplying, which
        // leaves their results in the right place without a shift back.
        const std::uint32_t redBlue =
            (((a & 0xff00ff) * inverse + (b & 0xff00ff) * weight) >> 8) & 0xff00ff;
        const std::uint32_t alphaGreen =
            ((((a >> 8) & 0xff00ff) * inverse + ((b >> 8) & 0xff00ff) * weight)) & 0xff00ff00;
        return redBlue | alphaGreen;
    };
    for (int y = 0; y < size.height(); ++y) {
        // Takes off half a source pixel (32768) because samples lie at pixel centres. Stretching 2
        // rows to 4 makes stepY 32768; y = 1 gives 32768 + 16384 - 32768 = 16384, so row 0 with
        // weight 64, a quarter of row 1. For y = 0 the result is negative and is held at 0.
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

}  // namespace brindlex
