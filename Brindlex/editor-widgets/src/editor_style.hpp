#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QWidget>

// The editor's look in one place: its colours (named after the system colours they stand for, in
// their dark variants, which is the scheme the editor prefers), its text styles and the palette
// and style sheet its widgets share.
namespace brindlex::style {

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

enum class TextStyle {
    body,         // 13, regular
    headline,     // 13, semibold
    callout,      // 12, regular
    subheadline,  // 11, regular
    title,        // 22, bold
};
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

// Text from outside as the text of a button, which would take a lone "&" as a shortcut mark.
QString buttonText(const QString& text);

}  // namespace brindlex::style
