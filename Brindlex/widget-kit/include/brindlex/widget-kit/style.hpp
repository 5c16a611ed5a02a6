#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QPushButton;
class QWidget;

namespace brindlex {

// The text styles of every window, named after the system's type scale.
enum class TextStyle { body, headline, callout, subheadline, caption, title, title2, title3 };

// The panel and the pairing window follow the desktop's theme: their texts take a size and weight
// relative to the desktop's own font, so that they follow the user's font size, and the desktop's
// text colours, with a few named ones that keep their meaning on a light or a dark theme.
enum class Tint { primary, secondary, green, red, yellow, orange };

QFont styledFont(TextStyle style, const QFont& base);
QColor tintColour(Tint tint, const QPalette& palette);

// Sets the widget's font and its text colour (for labels and for buttons alike).
void applyStyle(QWidget& widget, TextStyle style, Tint tint = Tint::primary);

// Draws a button as its text alone, lined up with the texts around it (a flat button keeps its
// frame's inset), underlined while it has the keyboard's focus.
void showAsText(QPushButton& button);

// The editor's windows have a dark look of their own: colours named after the system colours they
// stand for, in their dark variants, which is the scheme the editor prefers; text styles at fixed
// sizes; and the palette and style sheet its widgets share.
namespace style {

// An sRGB grey of the given white level (0 black, 1 white).
QColor grey(double white, double opacity = 1.0);
QColor white(double opacity);

QColor accent();
QColor green();
QColor red();
QColor gray();           // the system's named grey, for tinting
QColor primaryText();    // labels
QColor secondaryText();  // secondary labels and inactive chips
QColor separator();

// The style at its size on a 13-point scale (body 13, headline 13 semibold, callout 12,
// subheadline 11, title 22 bold).
QFont font(TextStyle style);
// The system font at a size in points (one point a device-independent pixel).
QFont systemFont(int size, QFont::Weight weight = QFont::Normal);

// Dark colours for the standard widgets of a window.
QPalette darkPalette();
// Gives a button, field, pop-up, scroll bar or dialog the editor's look. Set on such widgets only:
// under a style sheet, widgets stop taking the fonts and colours of the widgets they sit in.
void styled(QWidget* widget);

// Marks a button "destructive" or "borderless" for the style sheet.
void setRole(QWidget* button, const char* role);

}  // namespace style

}  // namespace brindlex
