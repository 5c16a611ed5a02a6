#pragma once

#include <QColor>
#include <QFont>

class QPalette;
class QWidget;

namespace brindlex {

// The text styles of the app's views, each a size and weight relative to the desktop's own font,
// so that the panel and the windows follow the user's font size.
enum class TextStyle { body, headline, callout, caption, title2, title3 };

// The colours the views use: the desktop's own text colours, and a few named ones that keep their
// meaning on a light or a dark theme.
enum class Tint { primary, secondary, green, red, yellow, orange };

QFont styledFont(TextStyle style, const QFont& base);
QColor tintColour(Tint tint, const QPalette& palette);

// Sets the widget's font and its text colour (for labels and for buttons alike).
void applyStyle(QWidget& widget, TextStyle style, Tint tint = Tint::primary);

}  // namespace brindlex
