#include <brindlex/ui/style.hpp>

#include <algorithm>

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace brindlex {

namespace {

struct FontSpec {
    double scale;
    QFont::Weight weight;
};

// Sizes relative to the body text. Desktop body text is smaller than 13 points, so the small
// styles shrink less than a 13-point type scale would have them, to stay readable.
FontSpec fontSpec(TextStyle style) {
    switch (style) {
        case TextStyle::body:
            return {1.0, QFont::Normal};
        case TextStyle::headline:
            return {1.0, QFont::DemiBold};
        case TextStyle::callout:
            return {0.93, QFont::Normal};
        case TextStyle::caption:
            return {0.85, QFont::Normal};
        case TextStyle::title2:
            return {1.3, QFont::Normal};
        case TextStyle::title3:
            return {1.15, QFont::Normal};
    }
    return {1.0, QFont::Normal};
}

}  // namespace

QFont styledFont(TextStyle style, const QFont& base) {
    const auto [scale, weight] = fontSpec(style);
    QFont font = base;
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * scale);
    } else {
        font.setPixelSize(std::max(1, static_cast<int>(base.pixelSize() * scale + 0.5)));
    }
    font.setWeight(weight);
    return font;
}

QColor tintColour(Tint tint, const QPalette& palette) {
    switch (tint) {
        case Tint::primary:
            return palette.color(QPalette::WindowText);
        case Tint::secondary: {
            QColor colour = palette.color(QPalette::WindowText);
            colour.setAlphaF(0.6f);
            return colour;
        }
        case Tint::green:
            return QColor(0x28, 0xa7, 0x45);
        case Tint::red:
            return QColor(0xd9, 0x30, 0x25);
        case Tint::yellow:
            return QColor(0xe0, 0xaa, 0x00);
        case Tint::orange:
            return QColor(0xe8, 0x76, 0x00);
    }
    return palette.color(QPalette::WindowText);
}

void applyStyle(QWidget& widget, TextStyle style, Tint tint) {
    // From the application's font, so that styling a widget twice does not scale it twice.
    widget.setFont(styledFont(style, QApplication::font()));
    if (tint == Tint::primary) {
        return;
    }
    QPalette palette = widget.palette();
    const QColor colour = tintColour(tint, palette);
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget.setPalette(palette);
}

}  // namespace brindlex
