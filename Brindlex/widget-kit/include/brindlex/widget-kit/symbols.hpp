#pragma once

#include <optional>
#include <string_view>

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace brindlex {

// The small pictures the windows put beside their texts, drawn as outlines in the colour of the
// text they stand by and sharp at every size; each is named after the system symbol it stands for.
enum class Symbol {
    squareGrid3x3,        // "square.grid.3x3"
    appBadge,             // "app.badge"
    qrcode,               // "qrcode"
    iphone,               // "iphone"
    checkmarkCircleFill,  // "checkmark.circle.fill"
    iphoneSlash,          // "iphone.slash"
    iphoneLandscape,      // "iphone.gen3.landscape"
    arrowUturnBackward,   // "arrow.uturn.backward"
    trash,                // "trash"
    squareGrid3x2,        // "square.grid.3x2"
    squareGrid2x2,        // "square.grid.2x2"
    sparkles,             // "sparkles"
    cpu,                  // "cpu"
    musicNote,            // "music.note"
    chevronSlashChevron,  // "chevron.left.forwardslash.chevron.right"
    clock,                // "clock"
    sliderHorizontal3,    // "slider.horizontal.3"
    plusCircleFill,       // "plus.circle.fill"
    xmarkCircleFill,      // "xmark.circle.fill"
    arrowsDiagonal,       // "arrow.up.left.and.arrow.down.right"
};

// The symbol a system symbol name stands for, among those above.
std::optional<Symbol> symbolNamed(std::string_view name);

// Draws the symbol to fill the square centred in `box`, in `colour`. The plus and the cross draw
// their disc in `fill` (by default `colour`); the check always draws its mark in white. Main thread
// only, like all painting of widgets.
void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour,
                 const QColor& fill = {});

// The symbol as an icon that draws itself at whatever size and pixel density it is asked for;
// faded when disabled.
QIcon symbolIcon(Symbol symbol, const QColor& colour);

// The app's picture in the desktop's tray ("MenuBarIcon"): a phone with a terminal prompt, light
// with a dark edge so that it reads on light and dark panels alike.
QIcon menuBarIcon();
// The same picture as an SVG file, the icon the desktop shows beside the app's name.
QByteArray menuBarIconSvg();

}  // namespace brindlex
