// The symbols as they reach the screen: each one drawn in the colours asked for, by its system
// name, and as an icon at any size.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <brindlex/widget-kit/symbols.hpp>

namespace brindlex {
namespace {

// How many pixels of the image have about that colour (a symbol's lines are antialiased, but each
// has pixels fully inside it).
int pixelsOf(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor at = image.pixelColor(x, y);
            count += std::abs(at.red() - colour.red()) <= 8 &&
                     std::abs(at.green() - colour.green()) <= 8 &&
                     std::abs(at.blue() - colour.blue()) <= 8 && at.alpha() > 200;
        }
    }
    return count;
}

QImage drawn(Symbol symbol, const QColor& colour, const QColor& fill = {}) {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSymbol(painter, symbol, QRectF(0, 0, 48, 48), colour, fill);
    painter.end();
    return image;
}

TEST(Symbols, EveryNamedSymbolIsDrawnInItsColoursAndNothingElse) {
    const QColor ink(200, 40, 20);
    const QColor disc(20, 60, 220);
    struct Case {
        const char* name;
        bool filled;  // draws a disc in the fill colour
    };
    const Case cases[] = {
        {"square.grid.3x3", false},
        {"app.badge", false},
        {"qrcode", false},
        {"iphone", false},
        {"checkmark.circle.fill", false},
        {"iphone.slash", false},
        {"iphone.gen3.landscape", false},
        {"arrow.uturn.backward", false},
        {"trash", false},
        {"square.grid.3x2", false},
        {"square.grid.2x2", false},
        {"sparkles", false},
        {"cpu", false},
        {"music.note", false},
        {"chevron.left.forwardslash.chevron.right", false},
        {"clock", false},
        {"slider.horizontal.3", false},
        {"plus.circle.fill", true},
        {"xmark.circle.fill", true},
        {"arrow.up.left.and.arrow.down.right", false},
    };
    for (const Case& c : cases) {
        const auto symbol = symbolNamed(c.name);
        ASSERT_TRUE(symbol) << c.name;
        const QImage image = drawn(*symbol, ink, disc);
        EXPECT_GT(pixelsOf(image, ink), 4) << c.name;
        EXPECT_EQ(pixelsOf(image, disc) > 100, c.filled) << c.name;
        // Fitted into the square, not over all of it.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << c.name;
        EXPECT_EQ(image.pixelColor(47, 47).alpha(), 0) << c.name;
    }
    EXPECT_EQ(symbolNamed("gearshape"), std::nullopt);
    EXPECT_EQ(symbolNamed(""), std::nullopt);
}

TEST(Symbols, AFilledSymbolWithoutAFillIsOneColourAndTheCheckStaysWhite) {
    const QColor ink(20, 160, 60);
    EXPECT_GT(pixelsOf(drawn(Symbol::plusCircleFill, ink), ink), 600);
    const QImage check = drawn(Symbol::checkmarkCircleFill, ink);
    EXPECT_GT(pixelsOf(check, ink), 600);
    EXPECT_GT(pixelsOf(check, Qt::white), 10);
}

TEST(Symbols, IconsDrawSharpAtTheSizeAskedAndFadeWhenDisabled) {
    const QColor ink(200, 40, 20);
    const QIcon icon = symbolIcon(Symbol::iphone, ink);
    for (const int side : {16, 48}) {
        const QImage normal = icon.pixmap(QSize(side, side), 2.0).toImage();
        EXPECT_EQ(normal.size(), QSize(2 * side, 2 * side));
        EXPECT_GT(pixelsOf(normal, ink), side) << side;
        const QImage disabled = icon.pixmap(QSize(side, side), 2.0, QIcon::Disabled).toImage();
        EXPECT_EQ(pixelsOf(disabled, ink), 0) << side;
    }
    EXPECT_FALSE(menuBarIcon().pixmap(22).isNull());
}

// The icon file the desktop's menu shows stands on its own: an SVG image reader draws it at the
// size it states, and not blank.
TEST(Symbols, TheAppsIconFileIsAnSvgOfItsOwn) {
    const QImage file = QImage::fromData(menuBarIconSvg(), "SVG");
    ASSERT_FALSE(file.isNull());
    EXPECT_EQ(file.size(), QSize(64, 64));
    EXPECT_GT(pixelsOf(file, QColor(0x20, 0x20, 0x24)), 64 * 64 / 10);
}

}  // namespace
}  // namespace brindlex
