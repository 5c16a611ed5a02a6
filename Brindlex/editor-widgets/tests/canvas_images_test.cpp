// The canvas's image routines on their own: the bilinear stretch of tile pictures and the blurred
// shadows under the phone and the lifted tile.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainterPath>

#include "canvas_images.hpp"

namespace brindlex {
namespace {

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(Stretched, KeepsAPictureOfItsOwnSizeAndAPlainColourAtAnySize) {
    QImage picture(3, 2, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(255, 0, 0),  qRgb(0, 255, 0),    qRgb(0, 0, 255),
                            qRgb(10, 20, 30), qRgb(200, 100, 50), qRgb(255, 255, 255)};
    for (int i = 0; i < 6; ++i) {
        picture.setPixel(i % 3, i / 3, colours[i]);
    }
    EXPECT_EQ(stretched(picture, {3, 2}),
              picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // A phone's picture at two pixels a point, shrunk, grown, and half transparent.
    for (const QColor colour : {QColor(200, 90, 40), QColor(255, 0, 0, 128)}) {
        const QImage source = filled({250, 230}, colour);
        for (const QSize size : {QSize(61, 57), QSize(500, 460), QSize(1, 1)}) {
            const QImage result = stretched(source, size);
            ASSERT_EQ(result.size(), size);
            EXPECT_EQ(result.format(), QImage::Format_ARGB32_Premultiplied);
            for (const QPoint at : {QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1),
                                    QPoint(size.width() / 2, size.height() / 2)}) {
                EXPECT_EQ(result.pixelColor(at).rgba(), colour.rgba())
                    << size.width() << " at " << at.x() << "," << at.y();
            }
        }
    }
    EXPECT_TRUE(stretched(picture, {0, 0}).isNull());
}

TEST(Stretched, BlendsBetweenNeighboursAndKeepsTheEdges) {
    QImage picture(2, 1, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(0, 0, 0));
    picture.setPixel(1, 0, qRgb(255, 255, 255));
    const QImage result = stretched(picture, {4, 1});
    // Samples at the target pixels' centres: a quarter and three quarters of the way across.
    const int expected[] = {0, 64, 191, 255};
    for (int x = 0; x < 4; ++x) {
        EXPECT_NEAR(qRed(result.pixel(x, 0)), expected[x], 1) << x;
        EXPECT_EQ(qAlpha(result.pixel(x, 0)), 255) << x;
    }
}

TEST(BlurredShadow, IsTheShapesAlphaSoftenedOnAnImageWideEnoughForTheBlur) {
    QPainterPath square;
    square.addRect(20, 30, 100, 100);
    const Shadow shadow = blurredShadow(square, 10, 0.5);
    // The blur reaches 15 points past the shape on every side.
    EXPECT_EQ(shadow.origin, QPointF(5, 15));
    ASSERT_EQ(shadow.image.size(), QSize(130, 130));
    const auto alpha = [&](int x, int y) { return qAlpha(shadow.image.pixel(x, y)); };
    EXPECT_NEAR(alpha(65, 65), 128, 2);  // inside, away from the edges: the opacity asked for
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(129, 65), 0);
    // Across the shape's left edge it softens from full to nothing.
    EXPECT_GT(alpha(15, 65), 40);
    EXPECT_LT(alpha(15, 65), 90);
    EXPECT_GT(alpha(25, 65), alpha(15, 65));
    EXPECT_GT(alpha(15, 65), alpha(5, 65));
    // Black throughout: only its alpha varies.
    for (const QPoint at : {QPoint(65, 65), QPoint(15, 65), QPoint(0, 0)}) {
        const QRgb pixel = shadow.image.pixel(at);
        EXPECT_EQ(qRed(pixel) + qGreen(pixel) + qBlue(pixel), 0);
    }
}

}  // namespace
}  // namespace brindlex
