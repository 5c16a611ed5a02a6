#include <brindlex/widget-kit/style.hpp>

#include <algorithm>

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

namespace brindlex {

namespace {

struct TextSpec {
    int points;  // on the editor's fixed 13-point scale
    QFont::Weight weight;
    // Relative to the desktop's font. Desktop body text is smaller than 13 points, so the small
    // styles shrink less than the 13-point scale would have them, to stay readable.
    double desktopScale;
};

TextSpec textSpec(TextStyle style) {
    switch (style) {
        case TextStyle::body:
            return {13, QFont::Normal, 1.0};
        case TextStyle::headline:
            return {13, QFont::DemiBold, 1.0};
        case TextStyle::callout:
            return {12, QFont::Normal, 0.93};
        case TextStyle::subheadline:
            return {11, QFont::Normal, 0.85};
        case TextStyle::caption:
            return {10, QFont::Normal, 0.85};
        case TextStyle::title:
            return {22, QFont::Bold, 1.7};
        case TextStyle::title2:
            return {17, QFont::Normal, 1.3};
        case TextStyle::title3:
            return {15, QFont::Normal, 1.15};
    }
    return {13, QFont::Normal, 1.0};
}

}  // namespace

QFont styledFont(TextStyle style, const QFont& base) {
    const auto [points, weight, scale] = textSpec(style);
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
    QPalette palette = widget.palette();
    if (tint == Tint::primary && !palette.isBrushSet(QPalette::Active, QPalette::WindowText)) {
        return;  // never tinted: it follows the colours it inherits
    }
    // From the colours the widget inherits, not its own, which an earlier tint may have set: a
    // green "connected" turned secondary would otherwise stay a faded green.
    const QWidget* parent = widget.parentWidget();
    const QColor colour =
        tintColour(tint, parent != nullptr ? parent->palette() : QApplication::palette(&widget));
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget.setPalette(palette);
}

void showAsText(QPushButton& button) {
    // No colour or font here: those stay the palette's and the font's that applyStyle sets.
    button.setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; padding: 0; text-align: left; }"
        "QPushButton:focus { text-decoration: underline; }"));
    button.setCursor(Qt::PointingHandCursor);
}

QFont style::font(TextStyle style) {
    const TextSpec spec = textSpec(style);
    return systemFont(spec.points, spec.weight);
}

}  // namespace brindlex
