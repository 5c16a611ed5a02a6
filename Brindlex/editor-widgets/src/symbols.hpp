#pragma once

#include <optional>
#include <string_view>

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRectF>

namespace brindlex {

// The small pictures the editor shows beside texts, drawn here with lines and shapes, each named
// after the system symbol it stands in for.
enum class Symbol {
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

// Draws the symbol to fill the square centred in `box`. Filled symbols draw their shape in
// `fill` and what lies on it in `colour`; the others draw only in `colour`.
void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour,
                 const QColor& fill = {});

// The symbol as an icon of `size` × `size` points, sharp on screens of two pixels a point.
QIcon symbolIcon(Symbol symbol, const QColor& colour, int size);

}  // namespace brindlex
