/*
 * Keeps the editor's dark colours in one place and hands them out in two forms: darkPalette() for
 * what widgets paint from their palette, and the sheet in styled() for controls that need borders,
 * padding and rounded corners. Both draw on the same small colour functions, so a shade changed
 * there reaches the palette and, through css(), the sheet. setRole() works only together with that
 * sheet: it sets the property that the sheet's role selectors look for. The functions hold no
 * state apart from the sheet, which is built once.
 */
#include <brindlex/widget-kit/style.hpp>

#include <cmath>

#include <QStyle>
#include <QWidget>

// The editor's dark look; its text styles are read from the one table in style.cpp.
namespace brindlex::style {

namespace {

// Rounds to the nearest step instead of cutting off: 0.12 gives 30.6 and so 31, not 30. Levels
// have to lie between 0 and 1, because QColor is invalid with a channel outside 0 to 255.
int channel(double level) {
    return static_cast<int>(std::lround(level * 255));
}

// Writes the alpha as a fraction and the other channels as whole numbers: grey(0.24) becomes
// "rgba(61, 61, 61, 1.000)". A plain %4 is formatted without the user's locale, so the decimal
// sign stays a point, as the sheet's syntax needs.
QString css(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF(), 0, 'f', 3);
}

}  // namespace

QColor grey(double white, double opacity) {
    return QColor(channel(white), channel(white), channel(white), channel(opacity));
}

QColor white(double opacity) {
    return grey(1.0, opacity);
}

QColor accent() {
    return QColor(0x0a, 0x84, 0xff);
}
QColor green() {
    return QColor(0x30, 0xd1, 0x58);
}
QColor red() {
    return QColor(0xff, 0x45, 0x3a);
}
QColor gray() {
    return QColor(0x8e, 0x8e, 0x93);
}
QColor primaryText() {
    return white(0.85);
}
QColor secondaryText() {
    return white(0.55);
}
QColor separator() {
    return white(0.12);
}

// Sets pixels, not points, so the size does not change with the screen's logical DPI. The family
// is that of the application's default font.
QFont systemFont(int size, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QPalette darkPalette() {
    QPalette palette;
    // Writes a role for the active, inactive and disabled groups at once.
    const auto both = [&](QPalette::ColorRole role, const QColor& colour) {
        palette.setColor(QPalette::All, role, colour);
    };
    both(QPalette::Window, grey(0.12));
    both(QPalette::WindowText, primaryText());
    both(QPalette::Base, grey(0.16));
    both(QPalette::AlternateBase, grey(0.2));
    both(QPalette::Text, primaryText());
    both(QPalette::PlaceholderText, white(0.35));
    both(QPalette::Button, grey(0.24));
    both(QPalette::ButtonText, primaryText());
    both(QPalette::BrightText, white(1));
    both(QPalette::Highlight, accent());
    both(QPalette::HighlightedText, white(1));
    both(QPalette::ToolTipBase, grey(0.2));
    both(QPalette::ToolTipText, primaryText());
    both(QPalette::Light, grey(0.32));
    both(QPalette::Midlight, grey(0.26));
    both(QPalette::Mid, grey(0.18));
    both(QPalette::Dark, grey(0.08));
    both(QPalette::Shadow, grey(0));
    both(QPalette::Link, accent());
    // These must follow the calls above: both() also writes the disabled group and would put the
    // full text colour back.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, white(0.3));
    palette.setColor(QPalette::Disabled, QPalette::Text, white(0.3));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, white(0.3));
    return palette;
}

void styled(QWidget* widget) {
    // Built on the first call and shared by later ones. The first arg() fills %1 to %9 with its
    // nine colours; %10 is read as marker ten, not as %1 and a zero, so it is left for the second
    // arg().
    static const QString sheet =
        QStringLiteral(
            "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
            " padding: 4px 12px; }"
            "QPushButton:pressed { background: %4; }"
            "QPushButton:disabled { color: %10; }"
            "QPushButton[tint=\"accent\"] { background: %5; color: white; border-color: %5; }"
            "QPushButton[tint=\"gray\"] { background: %6; color: white; border-color: %6; }"
            "QPushButton[role=\"destructive\"] { color: %7; }"
            "QPushButton[role=\"borderless\"] { background: transparent; border: none;"
            " padding: 0; text-align: left; }"
            "QLineEdit { background: %8; color: %2; border: 1px solid %3; border-radius: 6px;"
            " padding: 3px 6px; }"
            "QLineEdit:focus { border-color: %5; }"
            "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
            " padding: 3px 8px; }"
            "QComboBox::drop-down { border: none; width: 18px; }"
            "QComboBox QAbstractItemView { background: %8; color: %2;"
            " selection-background-color: %5; }"
            "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
            "QScrollBar::handle:vertical { background: %10; border-radius: 3px;"
            " min-height: 30px; margin: 2px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
            "QToolTip { background: %9; color: %2; border: 1px solid %3; }"
            "QMessageBox QLabel { color: %2; }")
            .arg(css(grey(0.24)), css(primaryText()), css(white(0.1)), css(grey(0.32)),
                 css(accent()), css(grey(0.35)), css(red()), css(grey(0.16)), css(grey(0.2)))
            .arg(css(white(0.3)));
    widget->setStyleSheet(sheet);
}

// The text of `role` is copied into the property, so the pointer need not outlive the call. A role
// the sheet has no selector for leaves the button with the ordinary look.
void setRole(QWidget* button, const char* role) {
    button->setProperty("role", role);
    // A style sheet matches properties when it polishes a widget, which may have happened.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

}  // namespace brindlex::style
